// What every desktop shares: the toolkit's view of the screen and the window.

#include "app/window_control.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWidget>

void WindowControl::before_full_screen()
{
    if (QScreen* s = window_.screen()) window_.setGeometry(QRect(QPoint(0, 0), s->geometry().size()));
}

MonitorRect WindowControl::monitor_rect()
{
    // Falls back from the window's screen to the primary one, then to a fixed size, so callers get
    // a usable rectangle even with no screen.
    const QScreen* s = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen();
    const QSize size = s ? s->geometry().size() : QSize(1440, 860);
    return {0, 0, size.width(), size.height()};
}

QSize WindowControl::real_size()
{
    return window_.size();
}

bool WindowControl::fills_screen()
{
    const QSize real = real_size();
    const MonitorRect m = monitor_rect();
    // On a 1920 x 1080 monitor the limits are 1862.4 and 1047.6, so 1863 x 1048 passes and 1862 x
    // 1048 does not.
    return real.width() >= 0.97 * m.width() && real.height() >= 0.97 * m.height();
}

QString sys::start_detached(const QString& program, const QStringList& args)
{
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(args);
    // An empty string means the program started.
    return proc.startDetached() ? QString() : proc.errorString();
}
