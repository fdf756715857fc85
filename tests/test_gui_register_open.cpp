// The register as the window opens and uses it: by register.url, on a real
// PostgreSQL server that is down at start (the sign-in screen says why and
// TRY AGAIN opens it), a lase the shared register refuses to hold (another
// station has the serial), the first admin password leaving config.json
// once the admin login exists, and the growing wait after wrong PINs.

#include "support/pg_server.h"
#include "support/station_fixture.h"

#include <QDir>

using testing_support::error_of;
using testing_support::read_file;
using testing_support::wait_until;

namespace {

const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");
const QString YES = QStringLiteral("YES — LASE IT");
const QString ADMIN_BUTTON = QStringLiteral("🔒  ADMIN");

} // namespace

class RegisterOpenTest : public StationTest {
protected:
    // Settings as a file in the app folder, as a station reads them.
    void write_config()
    {
        write_json_file(path("config.json"), cfg);
        cfg = config::load(path("config.json"));
    }

    QString problem_shown() const
    {
        auto* l = stage()->findChild<QLabel*>("register_problem");
        return l && l->isVisibleTo(stage()) ? l->text() : QString();
    }
};

TEST_F(RegisterOpenTest, AServerDownAtStartIsToldOnTheSignInScreenAndTryAgainOpensIt)
{
    const QString url = testing_support::pg_fresh_url();
    cfg["register"]["url"] = url.toStdString();
    cfg["first_admin_password"] = "first-of-all";
    write_config();

    // The message the register gives for a server that isn't there.
    RegisterSettings rs;
    rs.url = url;
    rs.app_dir = home.path();
    rs.prefix = QStringLiteral("QVR");
    testing_support::pg_stop();
    const QString message = QString::fromStdString(error_of([&] { open_register(rs); }));
    ASSERT_TRUE(message.startsWith("The parts register at ")) << message.toStdString();

    // The station starts all the same, and says so unchanged.
    start();
    EXPECT_FALSE(ctx().has_register());
    EXPECT_TRUE(shows("WHO'S RUNNING THE LASER?"));
    EXPECT_EQ(problem_shown(), "⚠  " + message);
    EXPECT_EQ(stage_buttons(), QStringList{"TRY AGAIN"});
    EXPECT_EQ(gui::button(st.get(), "Log out"), nullptr);   // nobody can be signed in
    EXPECT_TRUE(log().contains("ERROR Could not open the parts register"));
    // Nothing else can be reached without it, and nothing breaks.
    st->show_home();
    gui::settle();
    EXPECT_EQ(stage_buttons(), QStringList{"TRY AGAIN"});
    EXPECT_FALSE(read_json_file(path("config.json"))["first_admin_password"].get<std::string>().empty());

    // TRY AGAIN with the server still down: the same message again.
    ASSERT_TRUE(click("TRY AGAIN"));
    ASSERT_TRUE(wait_until([&] { return !ctx().opening_register(); }, 30000));
    gui::settle();
    EXPECT_EQ(problem_shown(), "⚠  " + message);

    // The server back: TRY AGAIN opens the register and the names come.
    testing_support::pg_start();
    ASSERT_TRUE(click("TRY AGAIN"));
    ASSERT_TRUE(wait_until([&] { return !ctx().opening_register(); }, 30000));
    gui::settle();
    ASSERT_TRUE(ctx().has_register()) << ctx().register_problem().toStdString();
    EXPECT_EQ(problem_shown(), QString());
    EXPECT_EQ(stage_buttons(), QStringList{ADMIN_BUTTON});
    // The admin login exists now: its first password leaves the file.
    EXPECT_EQ(read_json_file(path("config.json"))["first_admin_password"], "");
    EXPECT_FALSE(ctx().settings().first_admin_password().has_value());
    EXPECT_TRUE(log().contains("first_admin_password removed from config.json"));
    EXPECT_EQ(gui::button(st.get(), "Log out"), nullptr);
    sign_in_admin("first-of-all");
    EXPECT_NE(gui::button(st.get(), "Log out"), nullptr);
}

TEST_F(RegisterOpenTest, TheFirstAdminPasswordLeavesTheFileOnceTheLoginExistsAndAFileItCantWriteStopsNothing)
{
    cfg["first_admin_password"] = "first-of-all";
    write_config();
    start();
    EXPECT_EQ(read_json_file(path("config.json"))["first_admin_password"], "");
    EXPECT_EQ(ctx().settings().value("first_admin_password"), "");
    sign_in_admin("first-of-all");
    st.reset();

    // A settings file that can't be read at that moment (a folder in its
    // place): logged, and the station starts.
    QTemporaryDir other;
    ASSERT_TRUE(QDir(other.path()).mkdir("config.json"));
    st = std::make_unique<Station>(cfg, other.path());
    gui::settle();
    EXPECT_TRUE(ctx().has_register());
    EXPECT_TRUE(shows("WHO'S RUNNING THE LASER?"));
    EXPECT_TRUE(log().contains("ERROR Could not remove first_admin_password from " + QDir(other.path()).filePath("config.json")));
}

TEST_F(RegisterOpenTest, ALaseTheSharedRegisterWontHoldFailsWithNothingHalfDone)
{
    const QString url = testing_support::pg_fresh_url();
    cfg["register"]["url"] = url.toStdString();
    start();
    db().add_operator("Anna");
    testing_support::RawPg raw(url);

    struct Case {
        const char* what;
        std::string sql;          // what happens elsewhere meanwhile (%s: the serial)
        const char* message;      // the banner's (after the serial)
        const char* status;       // the part's row afterwards
    };
    const Case cases[] = {
        {"another station took the value", "UPDATE held SET station = 'the other one' WHERE serial = '%s'",
         " is in use at another station, so it can't be lased here. Go HOME and take a new part.", "RESERVED"},
        {"another station lased it", "DELETE FROM held WHERE serial = '%s'; "
                                     "UPDATE parts SET status = 'LASED', lased_at = now() WHERE serial = '%s'",
         " is already on a good part, so it can't be lased again. Go HOME and take a new part.", "LASED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        st->show_login();
        gui::settle();
        ASSERT_TRUE(click("Anna"));
        ASSERT_TRUE(click(NEW_PART));
        const QString s = st->cycle().serial().value_or(QString());
        ASSERT_FALSE(s.isEmpty());
        raw.exec(QString::fromStdString(c.sql).replace("%s", s).toStdString());

        ASSERT_TRUE(click(YES));
        auto* banner = stage()->findChild<QLabel*>("banner_message");
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->text(), s + c.message);
        // Nothing went to the laser and nothing was recorded.
        EXPECT_FALSE(st->cycle().lasing());
        EXPECT_FALSE(db().is_held(s));
        EXPECT_EQ(read_json_file(ctx().paths().at_laser), json({{"at_laser", json::array()}}));
        EXPECT_FALSE(QFileInfo::exists(ctx().paths().job(s)));
        EXPECT_EQ(db().get(s)->status, c.status);
        EXPECT_TRUE(log().contains("Could not lase " + s));
        ASSERT_TRUE(click("HOME"));
        EXPECT_TRUE(shows("Load part(s) into the fixture"));
        ASSERT_TRUE(click("Log out"));
    }
}

TEST_F(RegisterOpenTest, WrongPinsMakeTheNextTryWaitLongerAndTheWaitIsCountedDown)
{
    start();
    db().add_operator("Anna", "k7q2");
    db().add_operator("Bob", "5150");
    PinThrottle& throttle = ctx().pin_throttle();
    auto line = [&](const char* name) { return stage()->findChild<QLabel*>(name)->text(); };
    auto message = [&] { return line("message"); };
    auto wait = [&] { return line("pin_wait"); };
    auto try_pin = [&](const QString& pin) { type_and(pin, QStringLiteral("SIGN IN")); };
    auto pick = [&](const QString& name) {
        st->show_login();
        gui::settle();
        ASSERT_TRUE(click(name));
    };

    // A wrong PIN: the next try waits a second, counted down on the screen
    // to its end; then the right PIN signs in.
    pick("Bob");
    try_pin("0000");
    EXPECT_EQ(message(), "Wrong PIN  (Caps Lock on?)");
    EXPECT_EQ(wait(), "Wait 1 s before the next try");
    try_pin("5150");   // too soon: not checked, and kept for the next press
    EXPECT_FALSE(session().operator_name());
    EXPECT_EQ(throttle.failures("Bob"), 1);
    EXPECT_EQ(gui::entries(stage())[0]->text(), "5150");
    pass_time(1);
    ASSERT_TRUE(wait_until([&] { return wait().isEmpty(); }, 10000)) << wait().toStdString();
    EXPECT_EQ(message(), "Wrong PIN  (Caps Lock on?)");
    ASSERT_TRUE(click("SIGN IN"));
    EXPECT_EQ(session().operator_name(), QString("Bob"));
    ASSERT_TRUE(click("Log out"));

    // Many wrong PINs: a long wait, during which even the right PIN is not
    // checked (nor counted), shown again on coming back, and counted down.
    pick("Anna");
    try_pin("1111");
    for (int i = 0; i < 5; ++i) throttle.failed("Anna");
    ASSERT_EQ(throttle.seconds_left("Anna"), 30);
    try_pin("k7q2");
    EXPECT_FALSE(session().operator_name());
    EXPECT_EQ(throttle.failures("Anna"), 6);
    EXPECT_EQ(wait(), "Wait 30 s before the next try");
    ASSERT_TRUE(click("BACK"));
    ASSERT_TRUE(click("Anna"));
    EXPECT_EQ(message(), "");
    EXPECT_EQ(wait(), "Wait 30 s before the next try");
    pass_time(10);
    ASSERT_TRUE(wait_until([&] { return wait() == "Wait 20 s before the next try"; }, 10000)) << wait().toStdString();

    // The admin waits too, and is never shut out: after the wait the right
    // password signs in.
    pick(ADMIN_BUTTON);
    try_pin("guess");
    pass_time(1);
    try_pin("guess");
    EXPECT_EQ(message(), "Wrong password  (Caps Lock on?)");
    EXPECT_EQ(wait(), "Wait 2 s before the next try");
    pass_time(2);
    try_pin(SITE_ADMIN_PASSWORD);
    EXPECT_EQ(session().operator_name(), QString("admin"));
    EXPECT_EQ(throttle.failures("admin"), 0);
}
