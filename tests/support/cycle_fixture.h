#pragma once
// A real Station that talks to a stand-in LightBurn of the test's own: the
// link uses the stand-in copy's ports and process name, and records what it
// asks of LightBurn's windows (which this desktop can't reach).

#include "app/supervisor.h"
#include "lightburn/lightburn.h"
#include "serials/serial_db.h"
#include "support/station_fixture.h"
#include "support/qt_print.h"
#include "support/recording_windows.h"
#include "support/standin_copy.h"

#include <QKeyEvent>
#include <QTimer>

class CycleTest : public StationTest {
protected:
    std::unique_ptr<testing_support::StandInCopy> standin;
    RecordingWindows* windows = nullptr;   // owned by the station's link
    std::weak_ptr<LightBurn> last_link_;   // the link of the station last started
    qsizetype windows_seen = 0;
    QTemporaryDir user_home;   // LightBurn's preferences live under the user's home
    QByteArray old_home;

    void SetUp() override
    {
        StationTest::SetUp();
        cfg["simulate"] = false;
        standin = std::make_unique<testing_support::StandInCopy>();
        old_home = qgetenv("HOME");
        qputenv("HOME", user_home.path().toUtf8());
    }

    void TearDown() override
    {
        // A lase still waiting for START holds the link; let it end first.
        if (st) testing_support::wait_until([this] { return !st->cycle().lasing(); }, 10000);
        StationTest::TearDown();
        if (!standin) return;   // skipped before set-up
        standin->end_all();
        qputenv("HOME", old_home);
        testing_support::StandInCopy::clear_env();
    }

    // The station, its LightBurn link on the stand-in's ports from the start.
    Station& start_station()
    {
        st.reset();
        gui::settle();
        // The link keeps LightBurn's reply port for its life, and workers of
        // the station before may still hold it for a moment.
        const bool released = testing_support::wait_until([this] { return last_link_.expired(); }, 20000);
        EXPECT_TRUE(released) << "the previous station's LightBurn link is still held";
        auto recorder = std::make_unique<RecordingWindows>();
        windows = recorder.get();
        windows_seen = 0;
        const json exe = config::get(cfg, "lightburn.exe_path");
        auto link = std::make_shared<LightBurn>(QStringLiteral("127.0.0.1"), 3.0,
                                                exe.is_string() ? QString::fromStdString(exe.get<std::string>())
                                                                : QString(),
                                                standin->cmd_port(), standin->reply_port(), std::move(recorder));
        link->set_process_name(standin->name());
        last_link_ = link;
        st = std::make_unique<Station>(cfg, home.path(), link);
        gui::settle();
        return *st;
    }

    void sign_in_operator(const QString& name = QStringLiteral("Anna"))
    {
        if (!db().operators().contains(name)) db().add_operator(name);
        st->show_login();
        gui::settle();
        ASSERT_TRUE(click(name));
        ASSERT_TRUE(shows("Load part(s) into the fixture"));
    }

    bool wait_for(const std::function<bool()>& pred, int ms = 8000)
    {
        const bool ok = testing_support::wait_until(pred, ms);
        gui::settle();
        return ok;
    }

    QString title() const
    {
        return text_of(QStringLiteral("lasing_title"));
    }

    QString text_of(const QString& object_name) const
    {
        auto* l = stage()->findChild<QLabel*>(object_name);
        return l && l->isVisibleTo(stage()) ? l->text() : QString();
    }

    // The calls on LightBurn's windows since the last look.
    QStringList new_window_calls()
    {
        const QStringList all = windows->calls();
        const QStringList fresh = all.mid(windows_seen);
        windows_seen = all.size();
        return fresh;
    }

    QString pill() const { return st->shell().pill->text().trimmed(); }

    // Types text as the scanner does: key presses into the window, then Enter.
    void scan(const QString& text, bool enter = true)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : st.get();
        QTest::keyClicks(target, text);
        if (enter) QTest::keyClick(target, Qt::Key_Return);
        gui::settle();
    }

    PartRow part(const QString& serial) const
    {
        auto row = db().get(serial);
        EXPECT_TRUE(row.has_value()) << serial.toStdString();
        return row.value_or(PartRow{});
    }
};
