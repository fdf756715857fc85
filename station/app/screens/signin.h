#pragma once
#include "app/screen.h"

class QVBoxLayout;

// Sign-in: the grid of names (three columns, the admin last) and the hint
// under it. A name without a PIN signs in with one tap; others get the PIN
// screen. Without a register (its server can't be reached) it shows why,
// with TRY AGAIN.
class SignInScreen : public Screen {
public:
    explicit SignInScreen(const ScreenEnv& env);

private:
    void no_register(QVBoxLayout* col, QWidget* box);
    void pick(const QString& name);
};
