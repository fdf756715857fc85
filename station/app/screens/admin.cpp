/*
 * Builds the operator list, the logo panel and, when damaged files are on record, a notice above
 * them, all from what the store and the disk hold at that moment. Nothing is updated in place: an
 * action changes the store or goes to another screen, and show_admin then builds a new screen
 * whose note carries the result. set_access and parts_checked look at the session first and go
 * home when it is no longer an admin's. A store refusal becomes a red note, while a database
 * failure is thrown on.
 */
#include "app/screens/admin.h"

#include "app/client_logo.h"
#include "app/context.h"
#include "app/screens/admin_actions.h"
#include "common/log.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollArea>

AdminScreen::AdminScreen(const ScreenEnv& env, const QString& note, const QColor& note_color) : Screen(env)
{
    QVBoxLayout* col = stage_column(26, 22, 26, 22);
    auto* top = new QHBoxLayout();
    top->addWidget(kit().label(this, QStringLiteral("ADMIN"), 34, Weight::Bold, pal::AMBER));
    top->addStretch(1);
    top->addWidget(kit().ghost_button(this, QStringLiteral("EXPORT PARTS…"), [this] { nav().show_export(); }, 200, 50));
    top->addSpacing(px(10));
    top->addWidget(kit().ghost_button(this, QStringLiteral("BACK"), [this] { nav().show_home(); }, 140, 50));
    col->addLayout(top);
    if (!note.isEmpty()) {
        // An invalid colour, the default of show_admin, gives green for good news; the refusals
        // below pass red.
        QLabel* n = kit().label(this, note, 15, Weight::Bold, note_color.isValid() ? note_color : pal::GREEN);
        n->setObjectName(QStringLiteral("note"));
        col->addWidget(n);
    }
    col->addSpacing(px(12));
    // Null when there is no damaged file, so neither the panel nor its spacing is added.
    if (QWidget* damaged = damaged_panel()) {
        col->addWidget(damaged);
        col->addSpacing(px(12));
    }

    auto* cols = new QHBoxLayout();
    cols->setSpacing(px(16));
    col->addLayout(cols, 1);
    // Only the users panel stretches. The logo panel sets its own fixed width, so extra width goes
    // to the operator rows.
    cols->addWidget(users_panel(), 1);
    cols->addWidget(logo_panel());
}

QWidget* AdminScreen::users_panel()
{
    auto* users = new RoundPanel(this, pal::PANEL_2, px(16));
    auto* ucol = new QVBoxLayout(users);
    ucol->setContentsMargins(px(18), px(16), px(18), px(16));
    ucol->setSpacing(px(8));
    ucol->addWidget(kit().label(users, QStringLiteral("USERS  —  who may sign in"), 14, Weight::Bold, pal::MUTED));

    auto* scroll = new QScrollArea(users);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, and with the horizontal bar off a row can't be scrolled
    // sideways; a long name has to be cut by its label instead.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The arguments fill %1 to %4 in order: bar width, handle colour, corner radius, least handle
    // height. The radius of 5 is half the width of 10, which rounds the handle's ends, and the
    // least height keeps the handle big enough to grab in a long list.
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
    // Built without a parent; the scroll area takes ownership in setWidget below, once the rows
    // are in.
    auto* list = new QWidget();
    scroll->viewport()->setAutoFillBackground(false);
    auto* lcol = new QVBoxLayout(list);
    lcol->setContentsMargins(0, 0, px(4), 0);
    lcol->setSpacing(px(3));
    // Rows come in the store's order and are built once; a later change shows only when show_admin
    // builds the screen again.
    for (const OperatorRow& op : ctx().db().operator_rows()) {
        auto* row = new RoundPanel(list, pal::PANEL, px(10));
        row->setFixedHeight(px(56));
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(px(16), 0, px(12), 0);
        r->setSpacing(px(8));
        // The name takes the width the buttons leave; the count after it
        // gives way first, and only a name longer than all of it is cut.
        auto* about = new GivingLayout(px(8));
        auto* name_lbl = new ElidedLabel(op.name, row);
        name_lbl->setFont(kit().font(18, Weight::Bold));
        QPalette np = name_lbl->palette();
        // A login without access keeps its row, with the name greyed.
        np.setColor(QPalette::WindowText, op.active ? pal::TEXT : pal::MUTED);
        name_lbl->setPalette(np);
        about->addWidget(name_lbl);
        if (op.is_admin) about->addWidget(kit().label(row, QStringLiteral("ADMIN"), 11, Weight::Bold, pal::AMBER));
        // Reads for example "12 parts  ·  no PIN"; for a login with a PIN the text ends after
        // "parts".
        QString count = QString::number(op.lased) + QStringLiteral(" parts");
        if (!op.has_pin) count += QStringLiteral("  ·  no PIN");
        auto* count_lbl = new ElidedLabel(count, row);
        count_lbl->setFont(kit().font(12));
        QPalette cp = count_lbl->palette();
        cp.setColor(QPalette::WindowText, pal::MUTED);
        count_lbl->setPalette(cp);
        about->addWidget(count_lbl);
        r->addLayout(about, 1);
        // The button callbacks outlive this loop, so they capture a copy of the name and not the
        // reference op.
        const QString name = op.name;
        // An admin's row gets neither the ACCESS switch nor Delete, so an admin can't be shut out
        // or removed from this list. Its button reads "Password…" but opens the same show_set_pin
        // as an operator's "PIN…".
        if (!op.is_admin) {
            r->addWidget(kit().switch_button(row, QStringLiteral("ACCESS"), op.active, 12,
                                             op.active ? pal::TEXT : pal::MUTED,
                                             [this, name](bool on) { set_access(name, on); }));
            r->addSpacing(px(6));
        }
        r->addWidget(kit().small_button(row, op.is_admin ? QStringLiteral("Password…") : QStringLiteral("PIN…"),
                                        [this, name] { nav().show_set_pin(name); }, 96, 34, pal::PANEL_2, pal::EDGE,
                                        13));
        if (!op.is_admin)
            r->addWidget(kit().small_button(row, QStringLiteral("🗑  Delete"),
                                            [this, name] { nav().confirm_delete_user(name); }, 92, 34, pal::PANEL_2,
                                            pal::RED_DARK, 13, pal::DELETE_TEXT));
        lcol->addWidget(row);
    }
    // Takes the spare height, so a short list stays at the top instead of spreading its rows.
    lcol->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false);   // setWidget turned it on
    ucol->addWidget(scroll, 1);

    ucol->addSpacing(px(6));
    ucol->addWidget(kit().label(users, QStringLiteral("ADD OPERATOR"), 12, Weight::Bold, pal::MUTED));
    auto* add = new QHBoxLayout();
    add->setSpacing(px(10));
    QLineEdit* name_e = kit().entry(users, 220, 44, 17, false, QStringLiteral("Name"));
    QLineEdit* pin_e = kit().entry(users, 160, 44, 17, true, QStringLiteral("PIN (optional)"));
    add->addWidget(name_e);
    add->addWidget(pin_e);
    // The callback keeps the two fields, not their text, so add_operator reads what they hold at
    // the press.
    add->addWidget(kit().big_button(users, QStringLiteral("ADD"), [this, name_e, pin_e] { add_operator(name_e, pin_e); },
                                    pal::RED, pal::RED_DARK, 110, 44, 16));
    add->addStretch(1);
    ucol->addLayout(add);
    return users;
}

QWidget* AdminScreen::logo_panel()
{
    auto* logo = new RoundPanel(this, pal::PANEL_2, px(16));
    logo->setFixedWidth(px(420));
    auto* gcol = new QVBoxLayout(logo);
    gcol->setContentsMargins(px(20), px(16), px(20), px(16));
    gcol->setSpacing(px(8));
    gcol->addWidget(kit().label(logo, QStringLiteral("COMPANY LOGO"), 14, Weight::Bold, pal::MUTED));
    gcol->addWidget(kit().wrapped_label(logo, QStringLiteral("Shown at the top, next to the Quorvel Laser logo."), 13,
                                        380, Weight::Normal, pal::MUTED, Qt::AlignLeft));
    gcol->addSpacing(px(8));
    // Stays null when the file is missing or can't be read as an image; both cases end in "(none)"
    // below.
    QImage img;
    const QString path = ctx().paths().client_logo;
    if (QFileInfo::exists(path)) img.load(path);
    if (!img.isNull()) {
        // The size is worked out before scaling and px() is applied to each side afterwards.
        // IgnoreAspectRatio then takes both sides just as given, so the proportions are those
        // admin_logo_size returns.
        const QSize s = admin_logo_size(img.width(), img.height());
        auto* pic = new QLabel(logo);
        pic->setObjectName(QStringLiteral("admin_logo"));
        pic->setPixmap(QPixmap::fromImage(
            img.scaled(px(s.width()), px(s.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        pic->setAccessibleName(QStringLiteral("Client logo"));
        gcol->addWidget(pic, 0, Qt::AlignLeft);
    } else {
        gcol->addWidget(kit().label(logo, QStringLiteral("(none)"), 15, Weight::Normal, pal::MUTED));
    }
    gcol->addSpacing(px(8));
    auto* lrow = new QHBoxLayout();
    lrow->setSpacing(px(10));
    lrow->addWidget(kit().small_button(logo, QStringLiteral("Choose…"),
                                       [this] {
                                           // The redraw comes once choose_client_logo has
                                           // returned, and without a note of its own; the new
                                           // screen loads the logo file again.
                                           nav().choose_client_logo();
                                           nav().show_admin();
                                       },
                                       130, 40, pal::RED, pal::RED_DARK, 14, pal::WHITE));
    lrow->addWidget(kit().small_button(logo, QStringLiteral("Remove"),
                                       [this] {
                                           // The same order as for Choose: the file is dealt with
                                           // first, so the screen built next shows what is left on
                                           // disk.
                                           nav().remove_client_logo();
                                           nav().show_admin();
                                       },
                                       110, 40, pal::PANEL, pal::EDGE, 14));
    lrow->addStretch(1);
    gcol->addLayout(lrow);
    gcol->addStretch(1);
    return logo;
}

void AdminScreen::add_operator(QLineEdit* name_e, QLineEdit* pin_e)
{
    // Blanks around the name are dropped before the store sees it, so they can't make a second
    // login that looks the same. An empty name or PIN isn't stopped here; it goes to the store as
    // it is.
    const QString name = name_e->text().trimmed();
    QString pin = pin_e->text().trimmed();
    try {
        ctx().db().add_operator(name, pin);
    } catch (const StationError& e) {
        pin.fill(QChar(u'\0'));
        // The bare throw sends the same exception on, so a DatabaseError or OSError isn't shown as
        // if the entered name or PIN had been refused.
        if (!is_refusal(e)) throw;
        nav().show_admin(e.message(), pal::RED);
        return;
    }
    pin.fill(QChar(u'\0'));
    // The log gets the name but not the PIN.
    slog::info("Operator added by admin: %s", name);
    nav().show_admin(CHECK + name + QStringLiteral(" added"));
}

void AdminScreen::set_access(const QString& name, bool on)
{
    // The switch may be older than the admin's session.
    if (!ctx().is_admin()) {
        nav().show_home();
        return;
    }
    try {
        ctx().db().set_active(name, on);
    } catch (const StationError& e) {
        if (!is_refusal(e)) throw;
        // The new screen builds the switch from the stored value again, so a refused change
        // doesn't stay on show.
        nav().show_admin(e.message(), pal::RED);
        return;
    }
    // Reached only when set_active has returned, so a refused or failed change leaves no such line
    // in the log.
    slog::info("Access for %s: %s (by %s)", name, on ? "ON" : "OFF", ctx().session().operator_name());
    nav().show_admin(CHECK + name + QStringLiteral(": access ") + (on ? QStringLiteral("on") : QStringLiteral("off")));
}

QWidget* AdminScreen::damaged_panel()
{
    // The notice stands as long as damaged() names a file; when there are several, the text lists
    // them with commas.
    const QStringList files = ctx().held().damaged();
    if (files.isEmpty()) return nullptr;
    auto* panel = new RoundPanel(this, pal::PANEL_2, px(16));
    panel->setObjectName(QStringLiteral("damaged_notice"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(px(18), px(12), px(18), px(12));
    row->setSpacing(px(16));
    auto* text = kit().wrapped_label(
        panel,
        tr("⚠  The file of parts at the laser was damaged; it is kept as %1. Parts sent to the laser before it "
           "was found may be marked without the register saying so. Check the last parts (RECENT PARTS, and the "
           "parts at the laser) against that file; until then no serial is taken from a client list or a counting "
           "format.")
            .arg(files.join(QStringLiteral(", "))),
        14, 900, Weight::Normal, pal::AMBER, Qt::AlignLeft);
    text->setObjectName(QStringLiteral("damaged_text"));
    row->addWidget(text, 1);
    // Nothing here compares the parts with the file: the button passes on the admin's word that it
    // was done.
    row->addWidget(kit().small_button(panel, tr("I have checked these parts"), [this] { parts_checked(); }, 300, 44,
                                      pal::AMBER, pal::AMBER_DARK, 14, QColor(Qt::black)));
    return panel;
}

void AdminScreen::parts_checked()
{
    // The admin who was signed in when the notice was drawn may have gone since, so the session is
    // checked again at the press.
    if (!ctx().is_admin()) {
        nav().show_home();
        return;
    }
    try {
        // The name of whoever confirms goes with the call, or an empty string when the session has
        // none. A FileError ends in a red note and a return, so the success note below appears
        // only after checked() has returned.
        ctx().held().checked(ctx().session().operator_name().value_or(QString()));
    } catch (const FileError& e) {
        nav().show_admin(e.message(), pal::RED);
        return;
    }
    nav().show_admin(CHECK + tr("Parts checked: client lists and counting formats go on"));
}
