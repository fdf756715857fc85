#pragma once
#include "app/screen.h"

// A screen's stand-in until its area builds it (SETUP, RED LIGHT): its
// title, "not available yet" and BACK, so the shell's buttons always lead
// somewhere.
class PlaceholderScreen : public Screen {
public:
    PlaceholderScreen(const ScreenEnv& env, const QString& title);
};
