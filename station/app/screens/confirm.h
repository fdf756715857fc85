#pragma once
#include "app/screen.h"

// The part in hand before it is lased: its code, its serial, how it was
// chosen, the code settings or the program's, and OK TO LASE? YES / NO.
class ConfirmScreen : public Screen {
public:
    explicit ConfirmScreen(const ScreenEnv& env);
};
