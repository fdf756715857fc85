#pragma once
#include "app/screen.h"

class QLineEdit;

// Operator admin: the list of logins with their ACCESS switches, PIN and
// Delete buttons, adding a login, the company logo, EXPORT PARTS…, and
// resuming list and counting claims after a damaged file of parts at the
// laser. Every action
// changes the store and redraws the whole screen from it with a note.
class AdminScreen : public Screen {
public:
    AdminScreen(const ScreenEnv& env, const QString& note, const QColor& note_color);

private:
    QWidget* users_panel();
    QWidget* logo_panel();
    // When the file of parts at the laser was found damaged: which copy to
    // look at and "I have checked these parts"; nullptr otherwise.
    QWidget* damaged_panel();
    void parts_checked();
    void add_operator(QLineEdit* name, QLineEdit* pin);
    void set_access(const QString& name, bool on);
};
