#pragma once
// The splash laid over a plain window of its own on the offscreen platform,
// with a clock the test sets: the timeline moves only when the test steps it.

#include "common/log.h"
#include "config/config.h"
#include "splash/splash.h"
#include "support/testing.h"

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class SplashTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<QWidget> root;
    double clock = 0;
    int done_calls = 0;
    QPointer<splash::Splash> sp;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        slog::setup_log(dir.filePath(QStringLiteral("station.log")));
        root = std::make_unique<QWidget>();
        root->resize(1440, 860);
        root->show();
    }

    void TearDown() override
    {
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        slog::close_log();
    }

    static QString resource(const char* name) { return config::resource(QString::fromUtf8(name)); }

    splash::Setup setup(double seconds = 10, std::function<bool()> ready = {})
    {
        splash::Setup s;
        s.logo_path = resource("logo.png");
        s.dk_path = resource("dk_logo.png");
        s.font_path = resource("fonts/Saira.ttf");
        s.seconds = seconds;
        s.ready = std::move(ready);
        s.on_done = [this] { ++done_calls; };
        s.clock = [this] { return clock; };
        return s;
    }

    splash::Splash* make(splash::Setup s)
    {
        sp = splash::show(root.get(), std::move(s));
        return sp.data();
    }

    // One frame at t seconds after the splash was made.
    void at(double t)
    {
        clock = t;
        if (sp) sp->tick();
    }

    // Frames 60 to the second until t or the end of the splash.
    void run_to(double t)
    {
        while (clock + 1e-9 < t && sp && !sp->done()) at(std::min(t, clock + 1.0 / 60));
    }

    QString log() const
    {
        return QString::fromUtf8(testing_support::read_file(dir.filePath(QStringLiteral("station.log"))));
    }
};
