#pragma once
// The window a start shows when its app folder's station.lock is held by a
// station it can't bring to the front: one on another computer (an app
// folder on a share, a replaced PC) or one that does not answer. It says who
// holds the lock (computer and process, from the lock) and lets the admin,
// with the admin password, take the lock over; CLOSE ends this start.

#include "app/single_instance.h"
#include "serials/pin_throttle.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class LockHolderWindow : public QDialog {
    Q_OBJECT
public:
    // check_admin: whether a typed text is the admin password.
    LockHolderWindow(SingleInstance& one, std::function<bool(const QString&)> check_admin,
                     QWidget* parent = nullptr);

    // How the lock's holder is named in texts: "process 4711 on LASER-2".
    static QString who(const std::optional<LockHolder>& h);

private:
    void take_over();

    SingleInstance& one_;
    std::function<bool(const QString&)> check_admin_;
    PinThrottle throttle_;
    QLineEdit* password_ = nullptr;
    QLabel* msg_ = nullptr;
};

// The admin password check against the register the app folder's settings
// name (the same register the station opens). Throws when the register
// can't be opened.
bool admin_password_ok(const QString& app_folder, const QString& typed);
