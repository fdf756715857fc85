/*
 * Lets the admin take over a station.lock that another station holds. The window names the holder
 * that SingleInstance recorded, then passes the typed password through the throttle to the check
 * it was given. Only a password that passes reaches SingleInstance::take_over, and only a lock
 * really gained ends the dialog as accepted; after a failure it stays open with a message.
 * admin_password_ok is a check that needs no running station: it opens the register from the app
 * folder's settings.
 */
#include "app/single_instance_window.h"

#include "common/errors.h"
#include "common/log.h"
#include "config/config.h"
#include "config/settings.h"
#include "serials/serial_db.h"

#include <QBoxLayout>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Keeps a reference to one, which must outlive the window. The holder is read once, here, so
// take() has to have run before, and the text doesn't follow later changes of the lock.
LockHolderWindow::LockHolderWindow(SingleInstance& one, std::function<bool(const QString&)> check_admin,
                                   QWidget* parent)
    : QDialog(parent), one_(one), check_admin_(std::move(check_admin))
{
    setWindowTitle(tr("Quorvel station"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 20);
    col->setSpacing(10);
    auto* title = new QLabel(tr("This app folder is in use"), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    title->setFont(big);
    col->addWidget(title);
    // One arg call fills both places in a single pass, so a "%2" inside a host name stays plain
    // text.
    auto* said = new QLabel(tr("%1 holds station.lock in %2, and could not be brought to the front.")
                                .arg(who(one.holder()), QDir::toNativeSeparators(one.folder())),
                            this);
    said->setObjectName(QStringLiteral("lock_holder"));
    said->setWordWrap(true);
    col->addWidget(said);
    auto* warn = new QLabel(tr("Take it over only when that station is closed or its computer is gone for good: "
                               "two stations on one folder would hand out the same serials."),
                            this);
    warn->setWordWrap(true);
    col->addWidget(warn);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(tr("Admin password"));
    password_->setAccessibleName(tr("Admin password"));
    col->addWidget(password_);
    msg_ = new QLabel(this);
    msg_->setObjectName(QStringLiteral("lock_message"));
    msg_->setWordWrap(true);
    col->addWidget(msg_);
    auto* row = new QHBoxLayout();
    auto* take = new QPushButton(tr("TAKE OVER"), this);
    auto* close = new QPushButton(tr("CLOSE"), this);
    row->addStretch(1);
    row->addWidget(take);
    row->addWidget(close);
    col->addLayout(row);
    connect(take, &QPushButton::clicked, this, [this] { take_over(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(password_, &QLineEdit::returnPressed, this, [this] { take_over(); });
    setMinimumWidth(560);
}

// Tells an unreadable lock (no holder) from a readable one without a host name: process 4711 with
// an empty host gives "Process 4711 on an unnamed computer".
QString LockHolderWindow::who(const std::optional<LockHolder>& h)
{
    if (!h) return tr("A station (its lock can't be read)");
    return tr("Process %1 on %2").arg(h->pid).arg(h->host.isEmpty() ? tr("an unnamed computer") : h->host);
}

void LockHolderWindow::take_over()
{
    QString typed = password_->text().trimmed();
    PinThrottle::Attempt tried{PinThrottle::Outcome::Wrong, 0};
    try {
        // The check runs inside the throttle's attempt, which thus learns its result and can
        // answer TooSoon.
        tried = throttle_.attempt(ADMIN, [&] { return check_admin_(typed); });
    } catch (const std::exception& e) {
        // An exception skips the wipe below, so the copy is wiped here too. The window stays open
        // for another try.
        typed.fill(QChar(u'\0'));
        msg_->setText(error_text(e));
        return;
    }
    typed.fill(QChar(u'\0'));
    if (tried.outcome == PinThrottle::Outcome::TooSoon) {
        msg_->setText(throttle_.message(ADMIN));
        return;
    }
    if (tried.outcome == PinThrottle::Outcome::Wrong) {
        password_->clear();
        slog::warning("Take-over of station.lock refused: wrong password");
        msg_->setText(tr("Wrong password") + QStringLiteral("  ") + throttle_.message(ADMIN));
        return;
    }
    // The password was right, but the lock file could not be replaced or locked, for example in a
    // folder that can't be written.
    if (!one_.take_over()) {
        msg_->setText(tr("Could not take over %1").arg(QDir::toNativeSeparators(one_.lock_file())));
        return;
    }
    // Reached only when this process holds the lock, so an accepted dialog means the start may go
    // on.
    accept();
}

bool admin_password_ok(const QString& app_folder, const QString& typed)
{
    const Settings settings(config::load(QDir(app_folder).filePath(QStringLiteral("config.json"))));
    RegisterSettings r;
    const json url = settings.value("register.url");
    // A missing url, or one that is not a string, leaves the default of RegisterSettings.
    if (url.is_string()) r.url = QString::fromStdString(url.get<std::string>());
    r.app_dir = app_folder;
    r.prefix = settings.serial_prefix();
    if (const auto first = settings.first_admin_password()) r.first_admin_password = *first;
    // Opened for this one check and released on return. An exception from here passes to the
    // caller.
    const std::unique_ptr<SerialDB> db = open_register(r);
    return db->check_pin(ADMIN, typed);
}
