// EXPORT PARTS… on the admin screen: today by default, a program to choose,
// the file written by a worker into the folder given and the line saying
// how many parts it holds; days and folders it can't use are told, and only
// the admin gets there. The same from a shared PostgreSQL register.

#include "serials/parts_export.h"
#include "serials/pg_register.h"
#include "support/pg_server.h"
#include "support/station_fixture.h"

#include <QComboBox>
#include <QFileInfo>
#include <QDate>

using testing_support::read_file;
using testing_support::wait_until;

// Runs the export screen of a real station against a temporary folder of its own. The helpers look
// their widgets up on the stage at each call instead of keeping pointers, so they follow whichever
// screen is shown.
class ExportScreenTest : public StationTest {
protected:
    QTemporaryDir target;

    QString line() const
    {
        // A missing label and an empty one both read as an empty string, so a test that expects a
        // message also fails when the label isn't there.
        auto* l = stage()->findChild<QLabel*>("export_line");
        return l ? l->text() : QString();
    }
    QLineEdit* field(const QString& name) const { return gui::entry(stage(), name); }
    void set_field(const QString& name, const QString& text)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The field is
        // cleared first because the days come filled in and typed text would join them.
        QLineEdit* e = field(name);
        ASSERT_TRUE(e) << name.toStdString();
        e->clear();
        gui::type(e, text);
    }
    // Presses EXPORT and waits for the export's end.
    void export_now()
    {
        ASSERT_TRUE(click("EXPORT"));
        // The button is the sign of the worker's end: it must be disabled by the click and enabled
        // again afterwards. It must also stay on the stage, as it is used without a null check.
        ASSERT_TRUE(wait_until([&] { return gui::button(stage(), "EXPORT")->isEnabled(); }, 30000));
        gui::settle();
    }
};

TEST_F(ExportScreenTest, TheAdminExportsTodaysPartsIntoTheFolderGiven)
{
    start();
    // One part lased and one only reserved, under different programs, so that both the status
    // column and the choice of program make a visible difference.
    const QString a = db().new_serial(1000, QString("Anna"), QString("Quick Serialize"));
    db().mark_lased(a);
    const QString b = db().new_serial(1000, QString("Anna"), QString("Brackets"));
    sign_in_admin();
    ASSERT_TRUE(click("ADMIN"));
    ASSERT_TRUE(click("EXPORT PARTS…"));
    EXPECT_TRUE(shows("EXPORT PARTS"));

    // Taken once and compared with the default days, the file name and the parts' creation stamps,
    // which must all fall on the same day.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    EXPECT_EQ(field("From (YYYY-MM-DD)")->text(), today);
    EXPECT_EQ(field("To (YYYY-MM-DD)")->text(), today);
    auto* program = stage()->findChild<QComboBox*>();
    ASSERT_TRUE(program);
    EXPECT_EQ(program->accessibleName(), "Program");
    EXPECT_EQ(program->currentText(), "All programs");

    set_field("Save in folder", target.path());
    export_now();
    const QString file = QDir(target.path()).filePath("parts_" + today + "_" + today + ".csv");
    EXPECT_EQ(line(), "✓  2 parts written to " + QDir::toNativeSeparators(file));
    const QList<QByteArray> lines = read_file(file).split('\n');
    // The header, two parts and the empty piece after the last line break make four. Splitting at
    // \n leaves the \r at the end of each line.
    ASSERT_EQ(lines.size(), 4);
    // The three leading bytes are the UTF-8 byte order mark, by which spreadsheets recognise the
    // encoding.
    EXPECT_EQ(lines[0], QByteArray("\xEF\xBB\xBF") + "serial,status,created,lased,verified,scanned,operator,program\r");
    EXPECT_TRUE(lines[1].startsWith((a + ",LASED," + today + "T").toUtf8())) << lines[1].toStdString();
    // The first comma ends the lased time; the next two close the empty verified and scanned
    // columns.
    EXPECT_TRUE(lines[1].endsWith(",,,Anna,Quick Serialize\r")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith((b + ",RESERVED," + today + "T").toUtf8())) << lines[2].toStdString();
    EXPECT_TRUE(log().contains("INFO Exported 2 parts to " + file));

    // One program.
    program->setCurrentText("Quick Serialize");
    // Days and folder carry over from the first export. The program's name is added to the file
    // name, so the earlier file is not overwritten.
    export_now();
    const QString one = QDir(target.path()).filePath("parts_" + today + "_" + today + "_Quick Serialize.csv");
    EXPECT_EQ(line(), "✓  1 parts written to " + QDir::toNativeSeparators(one));

    // What it can't use is told, and nothing is written.
    struct Case {
        QString from, to, folder, said;
    };
    const QString gone = QDir(target.path()).filePath("gone");
    // Each row has one thing wrong: a day in another form, a day in the right form that February
    // doesn't have, two real days in reverse, and a folder never created.
    const Case cases[] = {
        {"5.3.2024", today, target.path(), "Write the days as YYYY-MM-DD, e.g. " + today},
        {today, "2024-02-30", target.path(), "Write the days as YYYY-MM-DD, e.g. " + today},
        {"2024-03-02", "2024-03-01", target.path(), "The first day comes after the last one."},
        {today, today, gone, "There is no folder " + gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        set_field("From (YYYY-MM-DD)", c.from);
        set_field("To (YYYY-MM-DD)", c.to);
        set_field("Save in folder", c.folder);
        ASSERT_TRUE(click("EXPORT"));
        // Read straight after the click, without waiting for a worker: a refusal has to be told at
        // once.
        EXPECT_EQ(line(), c.said);
        EXPECT_TRUE(gui::button(stage(), "EXPORT")->isEnabled());
    }
    // The two files are those of the successful exports above; the four refusals added none.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files).size(), 2);

    ASSERT_TRUE(click("BACK"));
    EXPECT_TRUE(shows("ADMIN"));
}

TEST_F(ExportScreenTest, FromAPostgreSqlRegisterTheExportHoldsEveryStationsPartsAndNothingWhenTheServerIsGone)
{
    const QString url = testing_support::pg_fresh_url();
    // Has to be set before start(), which opens the register from these settings.
    cfg["register"]["url"] = url.toStdString();
    start();
    ASSERT_TRUE(ctx().has_register()) << ctx().register_problem().toStdString();
    const QString a = db().new_serial(1000, QString("Anna"), QString("Quick Serialize"));
    db().mark_lased(a);
    // Another station on the same register, and a part of another day.
    QString b;
    {
        // The inner block closes this second connection before the export runs.
        SerialDB other([url] { return std::make_unique<PgRegister>(url, QStringLiteral("station-2")); },
                       QStringLiteral("QVR"));
        b = other.new_serial(1000, QString("Bob"), QString("Brackets"));
    }
    // Written with plain SQL because the test needs a past day and a serial starting with an
    // equals sign, which a spreadsheet takes for a formula.
    testing_support::RawPg(url).exec("INSERT INTO parts (serial, status, created_at, program) VALUES "
                                     "('=OLD', 'LASED', '2020-01-01T10:00:00', 'Brackets')");

    sign_in_admin();
    ASSERT_TRUE(click("ADMIN"));
    ASSERT_TRUE(click("EXPORT PARTS…"));
    set_field("Save in folder", target.path());
    export_now();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString file = QDir(target.path()).filePath("parts_" + today + "_" + today + ".csv");
    EXPECT_EQ(line(), "✓  2 parts written to " + QDir::toNativeSeparators(file));
    const QList<QByteArray> lines = read_file(file).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].startsWith((a + ",LASED," + today + "T").toUtf8())) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(",,,Anna,Quick Serialize\r")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith((b + ",RESERVED," + today + "T").toUtf8())) << lines[2].toStdString();
    // Four commas here: the lased column is empty too, as this part was only reserved.
    EXPECT_TRUE(lines[2].endsWith(",,,,Bob,Brackets\r")) << lines[2].toStdString();

    // The other day, its cell that a spreadsheet would run written as text.
    set_field("From (YYYY-MM-DD)", "2020-01-01");
    set_field("To (YYYY-MM-DD)", "2020-01-01");
    export_now();
    const QString old = QDir(target.path()).filePath("parts_2020-01-01_2020-01-01.csv");
    EXPECT_EQ(line(), "✓  1 parts written to " + QDir::toNativeSeparators(old));
    // The serial =OLD gets an apostrophe in front and quotes around it. value(1) gives an empty
    // array if the line is missing, so the check fails without an index error.
    EXPECT_EQ(read_file(old).split('\n').value(1), "\"'=OLD\",LASED,2020-01-01T10:00:00,,,,,Brackets\r");

    // The server gone: the register's reason on the banner, nothing written.
    QFile::remove(old);
    testing_support::pg_stop();
    ASSERT_TRUE(click("EXPORT"));
    // The banner may replace the screen and its button, so a missing button also ends this wait,
    // which export_now() could not handle. The banner check below decides the outcome.
    wait_until([&] {
        QAbstractButton* b = gui::button(stage(), "EXPORT");
        return !b || b->isEnabled();
    }, 30000);
    gui::settle();
    // Started again before the checks, so that a failing ASSERT doesn't leave the server down for
    // later tests.
    testing_support::pg_start();
    auto* banner = stage()->findChild<QLabel*>("banner_message");
    ASSERT_NE(banner, nullptr) << line().toStdString();
    EXPECT_TRUE(banner->text().contains("can't be reached")) << banner->text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files), QStringList{QFileInfo(file).fileName()});
}

TEST_F(ExportScreenTest, OnlyTheAdminReachesTheExport)
{
    start();
    db().add_operator("Anna");
    st->show_login();
    gui::settle();
    sign_in("Anna");
    // Called directly, past the buttons an operator is offered, to show that the screen itself
    // turns a non-admin away to the home screen.
    st->show_export();
    gui::settle();
    EXPECT_FALSE(shows("EXPORT PARTS"));
    EXPECT_TRUE(shows("Load part(s) into the fixture"));
}
