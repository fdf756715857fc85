// Sign-in: the grid of names, the PIN screen, signing in and out, and the
// header's ADMIN button. A typed PIN lives only in its entry: it is never
// logged or shown, and the entry goes with its screen.

#include "app/station.h"

#include "common/log.h"

#include <QBoxLayout>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

// Builds the grid from the register afresh at each call, so calling it again is also how a stale
// list is renewed. Log-out, BACK and a refused pick in _pick_operator come back here.
void Station::show_login()
{
    leave_redlight();
    serial.reset();
    clear_stage();
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();

    auto* ask = label(box, QStringLiteral("WHO'S RUNNING THE LASER?"), 16, Weight::Bold, pal::RED);
    col->addWidget(ask, 0, Qt::AlignHCenter);
    col->addWidget(label(box, QStringLiteral("Sign in"), 44, Weight::Bold), 0, Qt::AlignHCenter);
    col->addSpacing(px(24));

    const QStringList names = db->operators();
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(px(16));   // 8 around each button
    // Starts true and turns false at the first name that is not an admin. An empty list therefore
    // also gets the hint to sign in as ADMIN; one operator among three admins is enough for the
    // other hint.
    bool only_admins = true;
    for (int i = 0; i < names.size(); ++i) {
        const QString name = names[i];
        const bool admin = db->is_admin(name);
        only_admins = only_admins && admin;
        ButtonStyle s;
        s.hover = pal::EDGE;
        s.radius = px(35);
        QString text = name;
        if (admin) {
            text = QStringLiteral("🔒  ") + name.toUpper();
            s.border = pal::AMBER;
            // At least one pixel, so the admin's border still shows when a small layout factor
            // scales 2 down to 0.
            s.border_width = std::max(1, px(2));
            s.text = pal::AMBER;
        } else {
            s.fill = pal::PANEL_2;
            s.text = pal::TEXT;
        }
        auto* b = new FlatButton(text, s, font(22, Weight::Bold), box);
        // A name too long for the button widens it rather than being cut.
        b->setFixedSize(std::max(px(240), QFontMetrics(b->font()).horizontalAdvance(text) + px(36)), px(70));
        // The name is captured by value: the click comes long after this loop's variable is gone.
        on_click(b, [this, name] { _pick_operator(name); });
        // Three to a row, filled from the left: index 4 lands in row 1, column 1.
        grid->addWidget(b, i / 3, i % 3);
    }
    col->addLayout(grid);
    col->setAlignment(grid, Qt::AlignHCenter);

    col->addSpacing(px(24));
    auto* hint = label(box,
                       only_admins ? QStringLiteral("Sign in as ADMIN to add the operators who run the laser.")
                                   : QStringLiteral("Not on the list? Ask the admin to add you."),
                       15, Weight::Normal, pal::MUTED);
    hint->setAlignment(Qt::AlignCenter);
    col->addWidget(hint, 0, Qt::AlignHCenter);
}

// Goes straight to _login for a name that needs no PIN; otherwise it replaces the grid with the
// PIN screen, whose button and Enter key both end in _sign_in.
void Station::_pick_operator(const QString& name)
{
    if (!db->needs_pin(name)) {
        // The grid may be older than the login's ACCESS switch or its deletion.
        if (!db->is_active(name)) {
            // Back to a newly read grid instead of signing in a name that has lost its access.
            show_login();
            return;
        }
        _login(name);
        return;
    }
    const bool admin = db->is_admin(name);
    clear_stage();
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    centre(label(box, name, 40, Weight::Bold));
    const QString prompt = admin ? QStringLiteral("Admin password") : QStringLiteral("Enter your PIN");
    centre(label(box, prompt, 18, Weight::Normal, pal::MUTED));
    col->addSpacing(px(16));
    QLineEdit* pin = entry(box, 260, 56, 26, true, {}, true);
    pin->setAccessibleName(prompt);
    centre(pin);
    col->addSpacing(px(10));
    QLabel* msg = message_line(box);
    col->addWidget(msg);
    col->addSpacing(px(14));

    auto* row = new QHBoxLayout();
    row->setSpacing(px(12));
    row->addWidget(big_button(box, QStringLiteral("SIGN IN"), [this, name, pin, msg] { _sign_in(name, pin, msg); },
                              pal::RED, pal::RED_DARK, 200, 60, 20));
    row->addWidget(ghost_button(box, QStringLiteral("BACK"), [this] { show_login(); }, 140, 60));
    col->addLayout(row);
    col->setAlignment(row, Qt::AlignHCenter);

    connect(pin, &QLineEdit::returnPressed, this, guard([this, name, pin, msg] { _sign_in(name, pin, msg); }));
    // BACK can discard the entry within these 100 ms; the QPointer is then null and the focus call
    // is skipped.
    after(100, [pin = QPointer<QLineEdit>(pin)] {
        if (pin) pin->setFocus(Qt::OtherFocusReason);
    });
}

// Checks the typed text first and looks for the reason only after a refusal, so the message can
// tell a login without access from a mistyped PIN.
void Station::_sign_in(const QString& name, QLineEdit* pin, QLabel* msg)
{
    // Spaces at either end don't count: " 1234 " is checked as "1234" and a refusal logs 4
    // characters.
    QString typed = pin->text().trimmed();
    const bool ok = db->check_pin(name, typed);
    const auto length = typed.size();
    typed.fill(QChar(u'\0'));   // our copy of the secret is wiped at once
    if (ok) {
        // Emptied before _login moves on to the next screen.
        pin->clear();
        _login(name);
        return;
    }
    if (!db->is_active(name)) {
        slog::warning("Sign-in refused for %s: no access", name);
        msg->setText(QStringLiteral("No access — ask the admin"));
        return;
    }
    const bool admin = db->is_admin(name);
    // Just the number of characters goes to the log, which is enough to tell an empty or cut-off
    // entry from a wrong one.
    slog::warning("Sign-in refused for %s: wrong %s (%d characters typed)", name,
                  admin ? "password" : "PIN", length);
    msg->setText((admin ? QStringLiteral("Wrong password") : QStringLiteral("Wrong PIN")) +
                 QStringLiteral("  (Caps Lock on?)"));
    pin->clear();
}

// Sets operator_ before refreshing the ADMIN button, because is_admin() reads it. With no program
// chosen yet but some saved, the operator lands on the set-up screen; with a program chosen, or
// none saved to choose from, on the home screen.
void Station::_login(const QString& name)
{
    operator_ = name;
    slog::info("Signed in: %s", name);
    operator_lbl->setText(QStringLiteral("👤  ") + name);
    _show_admin_button();
    if (!program && has_saved_programs())
        show_setup();
    else
        show_home();
}

// The name is logged before the reset drops it, and the ADMIN button is refreshed after it, so
// that is_admin() is already false and the button goes.
void Station::log_out()
{
    slog::info("Log out: %s", operator_);
    operator_.reset();
    operator_lbl->clear();
    _show_admin_button();
    show_login();
}

// With nobody signed in the answer is false without asking the register. Otherwise the register is
// asked at each call, so a changed role counts from the next call on.
bool Station::is_admin()
{
    return operator_.has_value() && db->is_admin(operator_);
}

// The gap goes with the button, or the header would keep an empty space where it was.
void Station::_show_admin_button()
{
    const bool on = is_admin();
    admin_btn->setVisible(on);
    admin_gap_->setVisible(on);
}

// Reads the folder at each call, so a file just added counts. Only files directly in programs_dir
// match, in either case of the ending (PART.LBRN2 too); a missing folder gives an empty list and
// so false.
bool Station::has_saved_programs() const
{
    return !QDir(programs_dir).entryList({QStringLiteral("*.lbrn2")}, QDir::Files).isEmpty();
}
