/*
 * Gates the callbacks a screen starts: timers made here, and links made with listen, look at left_
 * and only then run their function through bg::guarded. leave() sets that flag before it cuts the
 * links and stops the timers. The destructor calls it too, and a repeated call finds the list
 * empty and changes nothing more.
 */
#include "app/screen.h"

#include "app/context.h"
#include "common/run_bg.h"

#include <QLineEdit>
#include <QTimer>

Screen::Screen(const ScreenEnv& env) : QWidget(env.stage), env_(env)
{
    setObjectName(QStringLiteral("screen"));
}

Screen::~Screen()
{
    leave();
}

void Screen::leave()
{
    left_ = true;
    for (auto& c : links_) disconnect(c);
    links_.clear();
    // The search goes through nested children as well, so timers owned by the screen's widgets
    // also stop.
    for (QTimer* t : findChildren<QTimer*>()) t->stop();
}

Settings& Screen::settings() const
{
    return env_.ctx.settings();
}

int Screen::stage_width() const
{
    return env_.stage->width();
}

CodeLook Screen::code_look() const
{
    const Settings& s = env_.ctx.settings();
    return {s.code_type(), s.error_correction(), env_.stage->fill()};
}

void Screen::guard(const std::function<void()>& fn)
{
    bg::guarded(fn);
}

void Screen::on_return(QLineEdit* entry, std::function<void()> fn)
{
    listen(entry, &QLineEdit::returnPressed, std::move(fn));
}

void Screen::focus_soon(QWidget* w)
{
    after(100, [w] { w->setFocus(Qt::OtherFocusReason); });
}

void Screen::after(int ms, std::function<void()> fn)
{
    auto* t = new QTimer(this);
    t->setSingleShot(true);
    connect(t, &QTimer::timeout, this, [this, t, fn = std::move(fn)] {
        // deleteLater, as the timer is still emitting the signal that runs this lambda.
        t->deleteLater();
        if (!left_) guard(fn);
    });
    t->start(ms);
}

QTimer* Screen::every(int ms, std::function<void()> fn)
{
    auto* t = new QTimer(this);
    t->setInterval(ms);
    connect(t, &QTimer::timeout, this, [this, fn = std::move(fn)] {
        if (!left_) guard(fn);
    });
    t->start();
    return t;
}
