#pragma once
#include "app/screen.h"

class QLabel;
class QLineEdit;

// The PIN (or admin password) of one login. A typed PIN lives only in its
// entry: it is never logged or shown, and the entry goes with the screen.
class PinScreen : public Screen {
public:
    PinScreen(const ScreenEnv& env, const QString& name);

private:
    void submit();
    QString name_;
    QLineEdit* pin_ = nullptr;
    QLabel* msg_ = nullptr;
};
