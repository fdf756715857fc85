#pragma once
#include "app/screen.h"

class QLabel;
class QLineEdit;

// Sets a login's PIN, or the admin password: typed twice, never shown.
class SetPinScreen : public Screen {
public:
    SetPinScreen(const ScreenEnv& env, const QString& name);

private:
    void save();
    QString name_;
    bool admin_ = false;
    QLineEdit* first_ = nullptr;
    QLineEdit* second_ = nullptr;
    QLabel* msg_ = nullptr;
};
