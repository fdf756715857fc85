#pragma once
#include "app/screen.h"

class QLabel;
class QLineEdit;

class QTimer;

// The PIN (or admin password) of one login. A typed PIN lives only in its
// entry: it is never logged or shown, and the entry goes with the screen.
// After a wrong PIN the next try waits (the run's PinThrottle: 1 s, 2 s,
// 4 s … at most 30 s); a line under the message counts the wait down, and a PIN
// given before it is over is not checked.
class PinScreen : public Screen {
public:
    PinScreen(const ScreenEnv& env, const QString& name);

private:
    void submit();
    // The message line: what the last try said, and the wait left.
    void show_wait();
    QString name_;
    QLineEdit* pin_ = nullptr;
    QLabel* msg_ = nullptr;
    QLabel* wait_ = nullptr;
    QString said_;
    QTimer* countdown_ = nullptr;
};
