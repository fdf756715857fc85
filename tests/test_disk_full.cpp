// A full disk (a small tmpfs, filled up) under the register's claims and
// under the station's writers: each failure is told clearly, the register
// stays whole (PRAGMA integrity_check), no serial is handed out whose row is
// not on disk, nothing handed out is handed out again once there is room,
// and a file that could not be written is the old one, whole.

#include "common/errors.h"
#include "config/config.h"
#include "programs/program.h"
#include "qr_job/lbrn_doc.h"
#include "serials/serial_db.h"
#include "support/qt_print.h"
#include "support/register_helpers.h"
#include "support/small_disk.h"
#include "support/testing.h"

#include <QDir>
#include <QSet>
#include <gtest/gtest.h>
#include <set>

using namespace testing_support;

namespace {

const QString FULL = QStringLiteral(
    "The parts register serials.db can't be written: the disk is full. Free some space, then try again.");

// The text of a failed write as the system words it on this disk.
QString no_space(const SmallDisk& disk)
{
    return disk.emulated() ? QStringLiteral("File too large") : QStringLiteral("No space left on device");
}

QStringList list_values()
{
    QStringList v;
    for (int i = 1; i <= 5000; ++i) v << QStringLiteral("L%1").arg(i, 5, 10, QLatin1Char('0'));
    return v;
}

} // namespace

TEST(DiskFull, ClaimsFailClearlyAndTheRegisterStaysWhole)
{
    SmallDisk disk(1024);
    if (disk.emulated()) std::printf("no tmpfs could be mounted: a file-size limit stands in for the full disk\n");
    const QString file = disk.path("serials.db");
    const QStringList list = list_values();
    Pattern counted{QStringLiteral("K")};
    counted.resize(6);

    QStringList handed;                // every serial a claim returned
    QStringList from_list, from_count; // in the order handed out
    QString message;
    int failures = 0;
    {
        SerialDB db(file, QStringLiteral("FUL"));
        for (int i = 0; i < 6; ++i) {
            from_list << db.next_from_list(list).value;
            db.mark_lased(from_list.back());
        }
        disk.fill();
        // The operator presses NEW PART(S) again and again: some claims may
        // still find room in the file's free pages, the rest must fail.
        for (int i = 0; i < 150 && failures < 30; ++i) {
            try {
                switch (i % 3) {
                case 0: handed << db.new_serial(); break;
                case 1: from_list << db.next_from_list(list).value; handed << from_list.back(); break;
                default: from_count << db.new_from_format(counted, 1, 1).serial; handed << from_count.back();
                }
            } catch (const DatabaseError& e) {
                ++failures;
                message = e.message();
            }
        }
        EXPECT_GT(failures, 0) << "the disk never filled";
        if (!disk.emulated()) {
            EXPECT_EQ(message, FULL);
        }
        handed << from_list.mid(0, 6);
        db.close();
    }

    {
        RawDb raw(file);
        EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
        for (const QString& s : handed)
            EXPECT_EQ(raw.number("SELECT COUNT(*) FROM parts WHERE serial = '" + s.toStdString() + "'"), 1)
                << s.toStdString() << " was handed out but is not in the register";
    }

    // With room again the register goes on: nothing handed out comes again,
    // and the list and the count go on from where they stood.
    disk.free_space();
    SerialDB db(file, QStringLiteral("FUL"));
    for (const QString& s : from_list) db.mark_lased(s);
    for (const QString& s : from_count) db.mark_lased(s);
    const QString next_listed = db.next_from_list(list).value;
    const QString next_counted = db.new_from_format(counted, 1, 1).serial;
    EXPECT_EQ(next_listed, list.at(from_list.size()));
    EXPECT_EQ(next_counted, QStringLiteral("K%1").arg(from_count.size() + 1, 5, 10, QLatin1Char('0')));
    const QString random = db.new_serial();
    EXPECT_FALSE(handed.contains(random));
    EXPECT_EQ(QSet<QString>(handed.begin(), handed.end()).size(), handed.size()) << "a serial was handed out twice";
}

TEST(DiskFull, AWriteThatFindsNoRoomLeavesTheOldFileWhole)
{
    // Each of the station's writers, over a file written before the disk
    // filled: the failure names the file and the reason, and the file keeps
    // its old bytes.
    SmallDisk disk(1024);
    QDir(disk.path()).mkpath("programs");
    const QString job = disk.path("QVR000000001.lbrn2");
    const QString cfg = disk.path("config.json");
    const QString program = disk.path("programs/P.lbrn2");
    lbrn::write_text_file(job, "<LightBurnProject/>\n");
    config::load(cfg);
    write_file(program, "<LightBurnProject AppVersion=\"1.7.00\" FormatVersion=\"1\"/>");
    write_file(disk.path("list.csv"), "Serial\nA1\nA2\n");
    Program(program).set_device("Fiber 110");
    Program(program).set_csv(disk.path("list.csv"));
    QByteArray long_list = "Serial\n";
    for (int i = 0; i < 20000; ++i) long_list += "B" + QByteArray::number(100000 + i) + "\n";
    write_file(disk.path("long_list.csv"), long_list);

    struct Writer {
        const char* name;
        QString file;
        std::function<void()> write;
    };
    const QString big(300000, QLatin1Char('x'));
    const QString small(3000, QLatin1Char('s'));   // below the writers' buffer
    const Writer writers[] = {
        {"job", job, [&] { lbrn::write_text_file(job, "<LightBurnProject>" + big + "</LightBurnProject>"); }},
        {"small job", job, [&] { lbrn::write_text_file(job, "<LightBurnProject>" + small + "</LightBurnProject>"); }},
        {"settings", cfg, [&] { config::save("qr", {{"note", big.toStdString()}}, cfg); }},
        {"program state", disk.path("programs/P.station.json"), [&] { Program(program).set_device(big); }},
        {"list copy", disk.path("programs/P.serials.csv"), [&] { Program(program).set_csv(disk.path("long_list.csv")); }},
    };
    disk.fill(2 * 1024);   // some room, not enough for any of the writes
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const QByteArray before = read_file(w.file);
        QString error;
        try {
            w.write();
        } catch (const StationError& e) {
            error = e.message();
        }
        EXPECT_TRUE(error.startsWith("Could not write " + w.file)) << error.toStdString();
        EXPECT_TRUE(error.endsWith(no_space(disk))) << error.toStdString();
        EXPECT_EQ(read_file(w.file), before);
    }
    // No half-written temporary file is left beside them.
    disk.free_space();
    QStringList left = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden) + QDir(disk.path("programs")).entryList(QDir::Files);
    left.removeAll("QVR000000001.lbrn2");
    left.removeAll("config.json");
    left.removeAll("list.csv");
    left.removeAll("long_list.csv");
    left.removeAll("P.lbrn2");
    left.removeAll("P.station.json");
    left.removeAll("P.serials.csv");
    EXPECT_EQ(left, QStringList{}) << left.join(", ").toStdString();
}
