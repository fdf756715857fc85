// Operator admin: the list of logins with their ACCESS switches, adding and
// deleting logins, setting PINs and the admin password, and the company
// logo. Every action changes the store and redraws the whole screen from it.

#include "app/station.h"

#include "common/errors.h"
#include "common/log.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// A refusal of the operator store carries its text for the screen; failures
// of the database itself go on to the screen-error path.
bool is_refusal(const StationError& e)
{
    // Sorts by exclusion: a StationError of a kind other than these two counts as a refusal. A new
    // kind that stands for a technical failure must be added here, or the handlers below will show
    // it as an ordinary note.
    return e.kind() != "DatabaseError" && e.kind() != "OSError";
}

// Prefix of the notes that report success; a refusal is shown without it, in red.
const QString CHECK = QStringLiteral("✓  ");

} // namespace

// Builds the screen from nothing on each call, so the other actions end by calling it again with
// their result as the note. The note goes under the title; an empty one adds no label, and a
// colour that isn't valid falls back to green.
void Station::show_admin(const QString& note, const QColor& note_color)
{
    // Tested on each entry, because the handlers come back here after their work; without admin
    // rights the call ends on the home screen before anything is drawn.
    if (!is_admin()) {
        show_home();
        return;
    }
    leave_redlight();
    clear_stage();
    QVBoxLayout* col = stage_column(26, 22, 26, 22);

    auto* top = new QHBoxLayout();
    top->addWidget(label(stage, QStringLiteral("ADMIN"), 34, Weight::Bold, pal::AMBER));
    top->addStretch(1);
    top->addWidget(ghost_button(stage, QStringLiteral("BACK"), [this] { show_home(); }, 140, 50));
    col->addLayout(top);
    if (!note.isEmpty()) {
        QLabel* n = label(stage, note, 15, Weight::Bold, note_color.isValid() ? note_color : pal::GREEN);
        n->setObjectName(QStringLiteral("note"));
        col->addWidget(n);
    }
    col->addSpacing(px(12));

    auto* cols = new QHBoxLayout();
    cols->setSpacing(px(16));
    col->addLayout(cols, 1);

    // Users.
    auto* users = new RoundPanel(stage, pal::PANEL_2, px(16));
    auto* ucol = new QVBoxLayout(users);
    ucol->setContentsMargins(px(18), px(16), px(18), px(16));
    ucol->setSpacing(px(8));
    ucol->addWidget(label(users, QStringLiteral("USERS  —  who may sign in"), 14, Weight::Bold, pal::MUTED));

    auto* scroll = new QScrollArea(users);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the width of the viewport. With the horizontal bar off as well, a row can't
    // grow wider than the panel, and that is what makes a long name shorten.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                         "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }"
                                         "QScrollBar::handle:vertical { background: %2; border-radius: %3px; "
                                         "min-height: %4px; }"
                                         "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                         "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical "
                                         "{ background: none; }")
                              .arg(px(10))
                              .arg(pal::EDGE.name())
                              .arg(px(5))
                              .arg(px(30)));
    auto* list = new QWidget();
    list->setAutoFillBackground(false);
    // Viewport and list paint no background of their own, so the colour of the rounded panel shows
    // between the rows.
    scroll->viewport()->setAutoFillBackground(false);
    auto* lcol = new QVBoxLayout(list);
    lcol->setContentsMargins(0, 0, px(4), 0);
    lcol->setSpacing(px(3));
    // The rows are read from the store on each drawing, so a switch or a part count shows what is
    // stored, not what was clicked.
    for (const OperatorRow& op : db->operator_rows()) {
        auto* row = new RoundPanel(list, pal::PANEL, px(10));
        row->setFixedHeight(px(56));
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(px(16), 0, px(12), 0);
        r->setSpacing(px(8));
        // A very long name gives way to the buttons, cut with "…".
        auto* name_lbl = new ElidedLabel(op.name, row);
        name_lbl->setFont(font(18, Weight::Bold));
        QPalette np = name_lbl->palette();
        np.setColor(QPalette::WindowText, op.active ? pal::TEXT : pal::MUTED);
        name_lbl->setPalette(np);
        r->addWidget(name_lbl);
        if (op.is_admin) r->addWidget(label(row, QStringLiteral("ADMIN"), 11, Weight::Bold, pal::AMBER));
        QString count = QString::number(op.lased) + QStringLiteral(" parts");
        if (!op.has_pin) count += QStringLiteral("  ·  no PIN");
        r->addWidget(label(row, count, 12, Weight::Normal, pal::MUTED));
        r->addStretch(1);
        // The buttons outlive this loop and op is only a reference into its rows, so the handlers
        // capture their own copy of the name.
        const QString name = op.name;
        // The admin's row gets neither the ACCESS switch nor, further down, the Delete button;
        // from this screen that login can only have its password changed.
        if (!op.is_admin) {
            r->addWidget(switch_button(row, QStringLiteral("ACCESS"), op.active, 12,
                                       op.active ? pal::TEXT : pal::MUTED,
                                       [this, name](bool on) { _set_access(name, on); }));
            r->addSpacing(px(6));
        }
        // Both captions open the same form. show_set_pin asks the store itself whether the login
        // is an admin, so nothing but the name is handed over.
        r->addWidget(small_button(row, op.is_admin ? QStringLiteral("Password…") : QStringLiteral("PIN…"),
                                  [this, name] { show_set_pin(name); }, 96, 34, pal::PANEL_2, pal::EDGE, 13));
        if (!op.is_admin)
            r->addWidget(small_button(row, QStringLiteral("🗑  Delete"), [this, name] { confirm_delete_user(name); },
                                      92, 34, pal::PANEL_2, pal::RED_DARK, 13, pal::DELETE_TEXT));
        lcol->addWidget(row);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading its rows
    // over the panel.
    lcol->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false);   // setWidget turned it on
    ucol->addWidget(scroll, 1);

    ucol->addSpacing(px(6));
    ucol->addWidget(label(users, QStringLiteral("ADD OPERATOR"), 12, Weight::Bold, pal::MUTED));
    auto* add = new QHBoxLayout();
    add->setSpacing(px(10));
    QLineEdit* name_e = entry(users, 220, 44, 17, false, QStringLiteral("Name"));
    QLineEdit* pin_e = entry(users, 160, 44, 17, true, QStringLiteral("PIN (optional)"));
    add->addWidget(name_e);
    add->addWidget(pin_e);
    // The handler holds plain pointers to the two fields. They end up in the same panel as the
    // button through the layouts, so they are there as long as it can be clicked.
    add->addWidget(big_button(users, QStringLiteral("ADD"), [this, name_e, pin_e] { _add_operator(name_e, pin_e); },
                              pal::RED, pal::RED_DARK, 110, 44, 16));
    add->addStretch(1);
    ucol->addLayout(add);
    cols->addWidget(users, 1);

    // Company logo.
    auto* logo = new RoundPanel(stage, pal::PANEL_2, px(16));
    logo->setFixedWidth(px(420));
    auto* gcol = new QVBoxLayout(logo);
    gcol->setContentsMargins(px(20), px(16), px(20), px(16));
    gcol->setSpacing(px(8));
    gcol->addWidget(label(logo, QStringLiteral("COMPANY LOGO"), 14, Weight::Bold, pal::MUTED));
    QLabel* about = wrapped_label(logo, QStringLiteral("Shown at the top, next to the Quorvel Laser logo."), 13, 380,
                                  Weight::Normal, pal::MUTED, Qt::AlignLeft);
    gcol->addWidget(about);
    gcol->addSpacing(px(8));
    QImage img;
    // A missing file and one that can't be decoded both leave img null, and both end in "(none)"
    // below.
    if (QFileInfo::exists(client_logo_path)) img.load(client_logo_path);
    if (!img.isNull()) {
        // The size comes back in unscaled units and px() is applied only when scaling. It already
        // carries the proportions, hence IgnoreAspectRatio: a second fit could only shift the
        // result by rounding.
        const QSize s = admin_logo_size(img.width(), img.height());
        auto* pic = new QLabel(logo);
        pic->setObjectName(QStringLiteral("admin_logo"));
        pic->setPixmap(QPixmap::fromImage(
            img.scaled(px(s.width()), px(s.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        pic->setAccessibleName(QStringLiteral("Client logo"));
        gcol->addWidget(pic, 0, Qt::AlignLeft);
    } else {
        gcol->addWidget(label(logo, QStringLiteral("(none)"), 15, Weight::Normal, pal::MUTED));
    }
    gcol->addSpacing(px(8));
    auto* lrow = new QHBoxLayout();
    lrow->setSpacing(px(10));
    lrow->addWidget(small_button(logo, QStringLiteral("Choose…"),
                                 [this] {
                                     // The redraw follows whether or not a picture was picked; it
                                     // loads the file again, so the preview shows what is stored
                                     // now.
                                     choose_client_logo();
                                     show_admin();
                                 },
                                 130, 40, pal::RED, pal::RED_DARK, 14, pal::WHITE));
    lrow->addWidget(small_button(logo, QStringLiteral("Remove"),
                                 [this] {
                                     remove_client_logo();
                                     show_admin();
                                 },
                                 110, 40, pal::PANEL, pal::EDGE, 14));
    lrow->addStretch(1);
    gcol->addLayout(lrow);
    gcol->addStretch(1);
    cols->addWidget(logo);
}

// Reads both fields before anything else, since either outcome redraws the screen with new, empty
// ones. After a refusal the name and PIN therefore have to be typed again.
void Station::_add_operator(QLineEdit* name_e, QLineEdit* pin_e)
{
    const QString name = name_e->text().trimmed();
    QString pin = pin_e->text().trimmed();
    try {
        db->add_operator(name, pin);
    } catch (const StationError& e) {
        pin.fill(QChar(u'\0'));
        // The bare throw passes the same exception on with its type and text. Only a refusal is
        // turned into a note here.
        if (!is_refusal(e)) throw;
        show_admin(e.message(), pal::RED);
        return;
    }
    pin.fill(QChar(u'\0'));
    slog::info("Operator added by admin: %s", name);
    show_admin(CHECK + name + QStringLiteral(" added"));
}

void Station::_set_access(const QString& name, bool on)
{
    // The right is tested again at the click and not only when the switch was drawn, so this
    // handler doesn't rely on the screen it was called from.
    if (!is_admin()) {
        show_home();
        return;
    }
    try {
        db->set_active(name, on);
    } catch (const StationError& e) {
        if (!is_refusal(e)) throw;
        // Redrawing after a refusal also puts the switch back to the state the store holds, as the
        // change was not made.
        show_admin(e.message(), pal::RED);
        return;
    }
    slog::info("Access for %s: %s (by %s)", name, on ? "ON" : "OFF", operator_);
    show_admin(CHECK + name + QStringLiteral(": access ") + (on ? QStringLiteral("on") : QStringLiteral("off")));
}

// Only asks. The store is left alone until DELETE calls _delete_user, and CANCEL goes back to a
// fresh admin screen.
void Station::confirm_delete_user(const QString& name)
{
    if (!is_admin()) {
        show_home();
        return;
    }
    clear_stage();
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    // Adding with an alignment keeps a widget at its own width in the middle; without one the
    // layout would stretch it across the column.
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };
    centre(label(box, QStringLiteral("Delete ") + name + QStringLiteral("?"), 36, Weight::Bold));
    col->addSpacing(px(10));
    QLabel* why = label(box,
                        QStringLiteral("They won't be able to sign in any more. Parts they already ran keep\n"
                                       "their name in the history. (To pause someone instead, switch ACCESS off.)"),
                        16, Weight::Normal, pal::MUTED);
    why->setAlignment(Qt::AlignCenter);
    centre(why);
    col->addSpacing(px(24));
    auto* row = new QHBoxLayout();
    row->setSpacing(px(12));
    row->addWidget(big_button(box, QStringLiteral("DELETE"), [this, name] { _delete_user(name); }, pal::RED,
                              pal::RED_DARK, 200, 60, 20));
    row->addWidget(ghost_button(box, QStringLiteral("CANCEL"), [this] { show_admin(); }, 160, 60));
    col->addLayout(row);
    // addLayout takes no alignment, so it is set afterwards; the row must already be in the column
    // for setAlignment to find it.
    col->setAlignment(row, Qt::AlignHCenter);
}

// Tests the admin right once more, then deletes. Success and refusal both lead to the redrawn
// list, where the row is gone or still there accordingly.
void Station::_delete_user(const QString& name)
{
    if (!is_admin()) {
        show_home();
        return;
    }
    try {
        db->delete_operator(name);
    } catch (const StationError& e) {
        if (!is_refusal(e)) throw;
        show_admin(e.message(), pal::RED);
        return;
    }
    slog::info("Operator deleted by %s: %s", operator_, name);
    show_admin(CHECK + name + QStringLiteral(" deleted"));
}

// One form serves the admin password and an operator's PIN; only the wording differs. It stays
// open until _save_pin succeeds or BACK is pressed.
void Station::show_set_pin(const QString& name)
{
    if (!is_admin()) {
        show_home();
        return;
    }
    // This asks about the login being changed, while the test above is about who is signed in. The
    // answer is kept and handed to _save_pin for its wording.
    const bool admin = db->is_admin(name);
    clear_stage();
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    centre(label(box, admin ? QStringLiteral("Change the admin password") : QStringLiteral("PIN for ") + name, 32,
                 Weight::Bold));
    col->addSpacing(px(6));
    centre(label(box,
                 admin ? QStringLiteral("At least 4 characters.")
                       : QStringLiteral("Leave both empty for no PIN (sign in with one tap)."),
                 15, Weight::Normal, pal::MUTED));
    col->addSpacing(px(18));
    QLineEdit* first = entry(box, 280, 52, 22, true, admin ? QStringLiteral("New password") : QStringLiteral("New PIN"),
                             true);
    QLineEdit* second = entry(box, 280, 52, 22, true, QStringLiteral("Type it again"), true);
    centre(first);
    col->addSpacing(px(10));
    centre(second);
    col->addSpacing(px(10));
    // Receives the text when _save_pin turns the entry down, so the form needn't be drawn again.
    QLabel* msg = message_line(box);
    col->addWidget(msg);
    col->addSpacing(px(14));
    auto* row = new QHBoxLayout();
    row->setSpacing(px(12));
    // Shared by the SAVE button and the Enter key in the second field, so both take the same path.
    auto save = [this, name, admin, first, second, msg] { _save_pin(name, admin, first, second, msg); };
    row->addWidget(big_button(box, QStringLiteral("SAVE"), save, pal::RED, pal::RED_DARK, 200, 60, 20));
    row->addWidget(ghost_button(box, QStringLiteral("BACK"), [this] { show_admin(); }, 140, 60));
    col->addLayout(row);
    col->setAlignment(row, Qt::AlignHCenter);

    connect(second, &QLineEdit::returnPressed, this, guard(save));
    // The focus is set a little later, and by then the operator may have left the form. The
    // QPointer turns null when the field is destroyed, so the late call does nothing.
    after(100, [first = QPointer<QLineEdit>(first)] {
        if (first) first->setFocus(Qt::OtherFocusReason);
    });
}

void Station::_save_pin(const QString& name, bool admin, QLineEdit* first, QLineEdit* second, QLabel* msg)
{
    // Two empty fields match and go on to the store as an empty PIN, which the form offers as "no
    // PIN". Length is not tested here; that is left to set_pin.
    if (first->text() != second->text()) {
        msg->setText(QStringLiteral("The two don't match"));
        return;
    }
    QString pin = first->text();
    try {
        db->set_pin(name, pin);
    } catch (const StationError& e) {
        pin.fill(QChar(u'\0'));
        if (!is_refusal(e)) throw;
        // Unlike the other handlers, a refusal stays on the form: both fields keep their text, so
        // the entry can be corrected.
        msg->setText(e.message());
        return;
    }
    pin.fill(QChar(u'\0'));
    first->clear();
    second->clear();
    const QString what = admin ? QStringLiteral("Admin password") : QStringLiteral("PIN");
    slog::info("%s changed for %s", what, name);
    show_admin(admin ? CHECK + QStringLiteral("Admin password saved")
                     : CHECK + QStringLiteral("PIN for ") + name + QStringLiteral(" saved"));
}
