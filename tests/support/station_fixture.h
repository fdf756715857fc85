#pragma once
// A real Station on the offscreen platform, in an app folder of its own, with
// its log in that folder. For test_gui_* programs (they link the window).

#include "app/context.h"
#include "app/part_cycle.h"
#include "app/station.h"
#include "common/log.h"
#include "config/config.h"
#include "support/gui.h"
#include "support/testing.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// The admin password the tests' stations start with: one a site chose, so
// signing in asks for no new one (the delivered "mabrick" does).
inline const QString SITE_ADMIN_PASSWORD = QStringLiteral("site-admin-pw");

class StationTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    json cfg;
    std::unique_ptr<Station> st;
    // The wait after wrong PINs runs on this clock, moved by hand
    // (pass_time): tests neither sleep through it nor race it.
    PinThrottle::Clock::time_point now{std::chrono::hours(1)};

    void pass_time(double seconds)
    {
        now += std::chrono::duration_cast<PinThrottle::Clock::duration>(std::chrono::duration<double>(seconds));
    }

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        cfg = config::defaults();
        cfg["splash_seconds"] = 0;
        cfg["ui_scale"] = 1;   // design sizes are pixels
        // Screens that don't need LightBurn run without it, so no test
        // reaches a LightBurn on the machine's real ports; the part cycle's
        // tests give the station a stand-in of their own.
        cfg["simulate"] = true;
        cfg["first_admin_password"] = SITE_ADMIN_PASSWORD.toStdString();
        slog::setup_log(path("station.log"));
    }

    void TearDown() override
    {
        st.reset();
        gui::settle();
        slog::close_log();
    }

    QString path(const QString& name) const { return QDir(home.path()).filePath(name); }

    Station& start()
    {
        st.reset();
        gui::settle();
        st = std::make_unique<Station>(cfg, home.path());
        st->context().pin_throttle() = PinThrottle([this] { return now; });
        gui::settle();
        return *st;
    }

    QWidget* stage() const { return st->shell().stage; }
    QWidget* window() const { return st.get(); }
    // What the station shares, as its screens reach it.
    StationContext& ctx() const { return st->context(); }
    SerialDB& db() const { return st->context().db(); }
    Session& session() const { return st->context().session(); }

    QString log() const { return QString::fromUtf8(testing_support::read_file(path("station.log"))); }

    bool click(const QString& text)
    {
        const bool ok = gui::click(st.get(), text);
        gui::settle();
        return ok;
    }
    bool shows(const QString& text) const { return gui::shows(st.get(), text); }
    QStringList stage_buttons() const { return gui::button_names(stage()); }

    // Types into the screen's entry named name (or its only entry) and
    // presses the button named press (or Return when press is empty).
    void type_and(const QString& text, const QString& press = {}, QLineEdit* e = nullptr)
    {
        if (!e) {
            auto es = gui::entries(stage());
            ASSERT_EQ(es.size(), 1u);
            e = es[0];
        }
        gui::type(e, text);
        if (press.isEmpty())
            QTest::keyClick(e, Qt::Key_Return);
        else
            ASSERT_TRUE(gui::click(st.get(), press)) << press.toStdString();
        gui::settle();
    }

    // Signs in through the screens: a tap on the name, then the PIN if asked.
    void sign_in(const QString& button_text, const QString& pin = {})
    {
        ASSERT_TRUE(click(button_text)) << button_text.toStdString();
        if (!pin.isNull()) type_and(pin, QStringLiteral("SIGN IN"));
    }

    void sign_in_admin(const QString& password = SITE_ADMIN_PASSWORD)
    {
        sign_in(QStringLiteral("🔒  ADMIN"), password);
        ASSERT_TRUE(ctx().is_admin());
    }
};
