#pragma once
// The window layer's controllers without a window: a StationContext on a
// real register in a temporary app folder, its LightBurn link on a stand-in
// LightBurn of the test's own (a copy under its own name and ports), the
// signals the controllers emit written down as text, and a front door for
// the station's window that only records what it was asked.

#include "app/context.h"
#include "app/part_cycle.h"
#include "app/supervisor.h"
#include "common/log.h"
#include "config/config.h"
#include "lightburn/lightburn.h"
#include "support/qt_print.h"
#include "support/recording_windows.h"
#include "support/standin_copy.h"
#include "support/testing.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// The station's window as supervision sees it, recording each call.
class FrontDouble : public StationFront {
public:
    QStringList calls;
    bool full = true;
    bool min = false;

    bool full_screen() const override { return full; }
    void end_full_screen() override
    {
        calls << QStringLiteral("end_full_screen");
        full = false;
    }
    void minimize() override
    {
        calls << QStringLiteral("minimize");
        min = true;
    }
    bool minimized() const override { return min; }
    void take_front() override
    {
        calls << QStringLiteral("take_front");
        min = false;
        full = true;
    }
};

class ControllerTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    QTemporaryDir user_home;   // LightBurn's preferences live under the user's home
    QByteArray old_home;
    json tree;
    std::unique_ptr<testing_support::StandInCopy> standin;
    RecordingWindows* windows = nullptr;   // owned by the link
    std::unique_ptr<StationContext> ctx;
    std::unique_ptr<PartCycle> cycle;
    QStringList events;   // the cycle's signals, one text each

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        tree = config::defaults();
        tree["simulate"] = false;
        tree["lightburn"]["exe_path"] = "";
        slog::setup_log(path("station.log"));
        standin = std::make_unique<testing_support::StandInCopy>();
        old_home = qgetenv("HOME");
        qputenv("HOME", user_home.path().toUtf8());
    }

    void TearDown() override
    {
        if (cycle) testing_support::wait_until([this] { return !cycle->lasing(); }, 10000);
        cycle.reset();
        ctx.reset();
        standin->end_all();
        testing_support::StandInCopy::clear_env();
        qputenv("HOME", old_home);
        slog::close_log();
    }

    QString path(const QString& name) const { return QDir(home.path()).filePath(name); }
    QString log() const { return QString::fromUtf8(testing_support::read_file(path("station.log"))); }

    // The context on the app folder with Anna signed in, and its part cycle.
    void open()
    {
        auto recorder = std::make_unique<RecordingWindows>();
        windows = recorder.get();
        auto link = std::make_shared<LightBurn>(QStringLiteral("127.0.0.1"), 3.0, QString(), standin->cmd_port(),
                                                standin->reply_port(), std::move(recorder));
        link->set_process_name(standin->name());
        ctx = std::make_unique<StationContext>(Settings(tree), home.path(), link);
        ctx->session().sign_in(QStringLiteral("Anna"));
        cycle = std::make_unique<PartCycle>(*ctx);
        QObject::connect(cycle.get(), &PartCycle::stage_changed, [this](const QString& s, PartCycle::Stage st) {
            static const char* names[] = {"Sending", "Lasing", "Done"};
            events << QStringLiteral("%1 %2").arg(s, QString::fromLatin1(names[int(st)]));
        });
        QObject::connect(cycle.get(), &PartCycle::failed,
                         [this](const QString& m) { events << QStringLiteral("failed: ") + m; });
        QObject::connect(cycle.get(), &PartCycle::parts_changed, [this] { events << QStringLiteral("parts"); });
        QObject::connect(cycle.get(), &PartCycle::late_failure, [this](const QString& s, const QString& m) {
            events << QStringLiteral("late %1: %2").arg(s, m);
        });
    }

    bool wait_for(const std::function<bool()>& pred, int ms = 10000)
    {
        return testing_support::wait_until(pred, ms);
    }

    PartRow part(const QString& serial)
    {
        auto row = ctx->db().get(serial);
        EXPECT_TRUE(row.has_value()) << serial.toStdString();
        return row.value_or(PartRow{});
    }

    // The events since the last look.
    QStringList take_events()
    {
        QStringList e = events;
        events.clear();
        return e;
    }
};
