#pragma once
#include "app/screens/new_secret.h"

// Sets a login's PIN, or the admin password: typed twice, never shown.
class SetPinScreen : public NewSecretScreen {
public:
    SetPinScreen(const ScreenEnv& env, const QString& name);

private:
    void saved() override;
};
