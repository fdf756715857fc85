// Secrets never land on disk or in the log: the station is run through
// every place a PIN or password is typed (the first admin sign-in with the
// settings' first_admin_password, an operator added with a PIN, a PIN and
// the admin password changed, wrong and right PINs at sign-in) and a part,
// then quit and started again. Every file the station wrote (the app
// folder, recursively, the register's own files included) and everything
// it printed must hold none of the PINs or passwords typed.

#include "support/station_fixture.h"

#include <QDirIterator>
#include <cstdio>
#include <unistd.h>

namespace {

// Long and unlike anything else the station writes (serials, times, hashes
// in hexadecimal), so a hit can only be the secret itself.
const QString FIRST_PASSWORD = QStringLiteral("Fst-Adm1n-Pw-QZX");
const QString NEW_PASSWORD = QStringLiteral("Nw-Adm1n-Pw-WVY");
const QString BEA_PIN = QStringLiteral("73915268");
const QString CY_PIN = QStringLiteral("84026157");
const QString WRONG_PIN = QStringLiteral("51739024");

QWidget* row_of(QWidget* stage, const QString& name)
{
    QLabel* l = gui::label(stage, name);
    return l ? l->parentWidget() : nullptr;
}

// What the process writes to its standard error, caught in a file for the
// test's length (the log's records and Qt's messages go there too).
class StderrCapture {
public:
    explicit StderrCapture(const QString& file)
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        FILE* f = std::fopen(file.toLocal8Bit().constData(), "w");
        ::dup2(::fileno(f), 2);
        std::fclose(f);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

} // namespace

class SecretsTest : public StationTest {};

TEST_F(SecretsTest, NoPinOrPasswordIsWrittenAnywhere)
{
    QTemporaryDir out;
    const QString printed = QDir(out.path()).filePath("stderr.txt");
    cfg["first_admin_password"] = FIRST_PASSWORD.toStdString();
    // The settings file as an installer leaves it: the station reads the
    // password from it at its first start.
    write_json_file(path("config.json"), cfg);
    {
        StderrCapture capture(printed);
        start();
        sign_in_admin(FIRST_PASSWORD);
        ASSERT_TRUE(click("ADMIN"));

        // An operator added with a PIN, one without who then gets one.
        for (const auto& [name, pin] : {std::pair{QStringLiteral("Bea"), BEA_PIN}, {QStringLiteral("Cy"), QString()}}) {
            gui::type(gui::entry(stage(), "Name"), name);
            if (!pin.isEmpty()) gui::type(gui::entry(stage(), "PIN (optional)"), pin);
            ASSERT_TRUE(click("ADD"));
        }
        ASSERT_TRUE(gui::click(row_of(stage(), "Cy"), "PIN…"));
        gui::settle();
        gui::type(gui::entry(stage(), "New PIN"), CY_PIN);
        type_and(CY_PIN, {}, gui::entry(stage(), "Type it again"));
        ASSERT_TRUE(shows("✓  PIN for Cy saved"));
        // The admin password changed, a mistyped repeat first.
        ASSERT_TRUE(gui::click(row_of(stage(), "admin"), "Password…"));
        gui::settle();
        gui::type(gui::entry(stage(), "New password"), NEW_PASSWORD);
        type_and(NEW_PASSWORD + "x", {}, gui::entry(stage(), "Type it again"));
        gui::entry(stage(), "Type it again")->clear();
        type_and(NEW_PASSWORD, {}, gui::entry(stage(), "Type it again"));
        ASSERT_TRUE(shows("✓  Admin password saved"));

        // Sign-in: a wrong PIN, then the right one; a part in simulation.
        ASSERT_TRUE(click("Log out"));
        sign_in("Bea", WRONG_PIN);
        ASSERT_TRUE(shows("Wrong PIN  (Caps Lock on?)"));
        pass_time(60);   // past the wait a wrong PIN brings
        type_and(BEA_PIN, "SIGN IN");
        ASSERT_TRUE(shows("Load part(s) into the fixture"));
        ASSERT_TRUE(click("▶   NEW PART(S)"));
        ASSERT_TRUE(click("YES — LASE IT"));
        ASSERT_TRUE(testing_support::wait_until([&] { return st->cycle().lasing() == false && shows("✓  COMPLETED"); }, 10000));
        ASSERT_TRUE(click("Log out"));
        sign_in("Cy", CY_PIN);
        ASSERT_TRUE(shows("Load part(s) into the fixture"));
        ASSERT_TRUE(click("Log out"));

        // Quit, and start again with the new admin password.
        st.reset();
        gui::settle();
        start();
        sign_in_admin(NEW_PASSWORD);
        st.reset();
        gui::settle();
    }

    QStringList files{printed};
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    ASSERT_TRUE(files.contains(path("config.json")));
    ASSERT_TRUE(files.contains(path("serials.db")));
    ASSERT_TRUE(files.contains(path("station.log")));
    for (const QString& file : files) {
        const QByteArray bytes = testing_support::read_file(file);
        for (const QString& secret : {FIRST_PASSWORD, NEW_PASSWORD, BEA_PIN, CY_PIN, WRONG_PIN}) {
            // As UTF-8, and as UTF-16 (how Qt keeps text in memory).
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << secret.toStdString() << " in " << file.toStdString();
            const QByteArray wide(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
            EXPECT_FALSE(bytes.contains(wide)) << secret.toStdString() << " (UTF-16) in " << file.toStdString();
        }
    }
    std::printf("%lld files looked through\n", qlonglong(files.size()));
}
