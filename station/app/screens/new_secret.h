#pragma once
#include "app/screen.h"

class QLabel;
class QLineEdit;

// The base of the screens that store a new PIN or password for a login:
// typed twice into entries that never show it, a message line, SAVE and
// BACK. Each screen puts its own title and hint above the form and decides
// where SAVE leads once the new one is stored, and where BACK leads.
class NewSecretScreen : public Screen {
    Q_OBJECT
public:
    NewSecretScreen(const ScreenEnv& env, const QString& name);

protected:
    // Adds the two entries (the first hinted first_hint), the message line
    // and SAVE / BACK to col; Return in the second entry saves.
    void add_form(QVBoxLayout* col, QWidget* box, const QString& first_hint, std::function<void()> back);
    // Runs once SAVE stored the new PIN or password.
    virtual void saved() = 0;

    const QString name_;
    const bool admin_;   // the login is the admin's: a password, never the delivered one

private:
    // Stores what was typed. False, with the reason on the message line,
    // when the two differ, when the admin's is the delivered password, or
    // when the register refuses it. The copy of what was typed is wiped.
    bool store();

    QLineEdit* first_ = nullptr;
    QLineEdit* second_ = nullptr;
    QLabel* msg_ = nullptr;
};
