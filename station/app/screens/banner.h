#pragma once
#include "app/screen.h"

// The error banner: what went wrong, in the operator's words, with SHOW
// LIGHTBURN when the message names LightBurn, TRY AGAIN while a part is in
// hand (a new lase of that part), and HOME.
class BannerScreen : public Screen {
public:
    BannerScreen(const ScreenEnv& env, const QString& message);
};
