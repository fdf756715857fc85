#pragma once
// Pictures of screens for looking at them, on top of a station fixture
// (StationTest, CycleTest): the tests run only when STATION_SCREENSHOTS
// names a folder, on a real display, e.g. with STATION_SCREENSHOTS=/tmp/shots
// and QT_QPA_PLATFORM=xcb under xvfb-run -a -s "-screen 0 1440x860x24".
// The window is scaled to the screen, as the station starts.

#include "support/gui.h"

#include <QDir>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

template <class Fixture>
class Screenshots : public Fixture {
protected:
    QString out;

    void SetUp() override
    {
        out = qEnvironmentVariable("STATION_SCREENSHOTS");
        if (out.isEmpty()) GTEST_SKIP() << "STATION_SCREENSHOTS is not set";
        Fixture::SetUp();
        this->cfg["ui_scale"] = "auto";
        QDir().mkpath(out);
    }

    // Saves the whole window as <name>.png once what is pending has been drawn.
    void shot(const QString& name, int wait_ms = 150)
    {
        gui::settle();
        QTest::qWait(wait_ms);
        gui::settle();
        const QString file = QDir(out).filePath(name + ".png");
        ASSERT_TRUE(this->st->grab().save(file)) << file.toStdString();
    }
};
