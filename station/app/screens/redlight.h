#pragma once
#include "app/screen.h"

class QLineEdit;
class RedLight;

// The red light on the part in hand's job. Left: the code, the serial and
// the move pad (arrows, step, custom step). Right: the state line, the mode
// buttons, the size row, the position line, STOP RED LIGHT with the stop
// key, the note line, LASE IT (the loaded job, to the lasing screen) and
// CANCEL (the part cancelled, home). Drawn anew from the controller on
// every change it reports.
class RedLightScreen : public Screen {
public:
    RedLightScreen(const ScreenEnv& env, RedLight& redlight, const QString& note);

private:
    QWidget* left_column();
    QWidget* right_column(const QString& note);
    QWidget* move_pad(QWidget* parent);
    QWidget* size_row(QWidget* parent);
    QWidget* position_row(QWidget* parent);
    QWidget* stop_row(QWidget* parent);
    // Entries count what they hold once Return is pressed or the focus
    // leaves them (always: saved and the station in front), and when a
    // button that uses their step is tapped (only when changed).
    void save_size_step(bool always);
    void save_custom_step(bool always);

    RedLight& redlight_;
    QLineEdit* size_entry_ = nullptr;
    QLineEdit* custom_entry_ = nullptr;
};
