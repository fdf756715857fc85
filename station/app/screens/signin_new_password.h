#pragma once
#include "app/screens/new_secret.h"

// The delivered first admin password ("mabrick") is the same in every copy,
// so anyone can look it up. An admin who signs in with it is not signed in
// yet: this screen asks for a new password, typed twice, and only SAVE
// signs them in; BACK returns to the sign-in screen signed out.
class NewPasswordScreen : public NewSecretScreen {
    Q_OBJECT
public:
    NewPasswordScreen(const ScreenEnv& env, const QString& name);

private:
    void saved() override;
};

// True when the typed text is the delivered admin password (in any letter
// case, since sign-in also takes it with Caps Lock on).
bool is_delivered_admin_password(const QString& typed);
