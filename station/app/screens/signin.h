#pragma once
#include "app/screen.h"

// Sign-in: the grid of names (three columns, the admin last) and the hint
// under it. A name without a PIN signs in with one tap; others get the PIN
// screen.
class SignInScreen : public Screen {
public:
    explicit SignInScreen(const ScreenEnv& env);

private:
    void pick(const QString& name);
};
