#pragma once
#include "app/screen.h"

#include <QString>

class QLabel;
class QLineEdit;
class RedLight;

// The key that stops the red light: typed as a hotkey or sequence, checked
// and saved by SAVE (a bad key shows the parser's message and saves
// nothing; blank means the frame key stops it too). SAVE and BACK return
// to the red-light screen, with the last note the red light gave meanwhile.
class StopKeyScreen : public Screen {
public:
    StopKeyScreen(const ScreenEnv& env, RedLight& redlight);

private:
    void save();
    RedLight& redlight_;
    QLineEdit* entry_ = nullptr;
    QLabel* message_ = nullptr;
    QString note_;
};
