#pragma once
#include "app/screen.h"

class QLineEdit;

// Operator admin: the list of logins with their ACCESS switches, PIN and
// Delete buttons, adding a login, the company logo, and EXPORT PARTS…. Every action
// changes the store and redraws the whole screen from it with a note.
class AdminScreen : public Screen {
public:
    AdminScreen(const ScreenEnv& env, const QString& note, const QColor& note_color);

private:
    QWidget* users_panel();
    QWidget* logo_panel();
    void add_operator(QLineEdit* name, QLineEdit* pin);
    void set_access(const QString& name, bool on);
};
