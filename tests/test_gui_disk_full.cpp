// The station on a disk that fills up (its app folder on a small tmpfs):
// NEW PART(S) with no room for the register's write, and YES with no room
// for the job. The operator is told plainly, the part in hand stays
// RESERVED, and once there is room again the same part is lased by TRY AGAIN.

#include "support/small_disk.h"
#include "support/station_fixture.h"

namespace {

const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");

} // namespace

class DiskFullTest : public StationTest {
protected:
    std::unique_ptr<testing_support::SmallDisk> disk;

    void TearDown() override
    {
        StationTest::TearDown();   // the station goes before its disk
        disk.reset();
    }

    QString banner() const
    {
        auto* l = stage()->findChild<QLabel*>(QStringLiteral("banner_message"));
        return l && l->isVisibleTo(stage()) ? l->text() : QString();
    }
};

TEST_F(DiskFullTest, TheOperatorIsToldAndThePartWaitsForRoom)
{
    disk = std::make_unique<testing_support::SmallDisk>(2048);
    st = std::make_unique<Station>(cfg, disk->path());   // simulate: no LightBurn
    gui::settle();
    db().add_operator("Anna");
    st->show_login();
    gui::settle();
    ASSERT_TRUE(click("Anna"));

    // No room for the register's write: the reservation fails, plainly.
    disk->fill();
    int presses = 0;
    while (banner().isEmpty() && presses < 40) {
        ASSERT_TRUE(click(NEW_PART) || click("HOME") || click("NO")) << stage_buttons().join(" | ").toStdString();
        ++presses;
    }
    if (disk->emulated()) {
        EXPECT_FALSE(banner().isEmpty());
    } else {
        EXPECT_EQ(banner(), "The parts register serials.db can't be written: the disk is full. "
                            "Free some space, then try again.");
    }
    EXPECT_EQ(stage_buttons(), QStringList{"HOME"});

    // Room again: a part is reserved. Then the disk fills before YES.
    disk->free_space();
    ASSERT_TRUE(click("HOME"));
    ASSERT_TRUE(click(NEW_PART));
    ASSERT_TRUE(st->cycle().serial().has_value());
    const QString s = *st->cycle().serial();
    disk->fill();
    ASSERT_TRUE(click("YES — LASE IT"));
    ASSERT_TRUE(testing_support::wait_until([&] { gui::settle(); return !banner().isEmpty(); }, 10000));
    // The first write to find no room is the file of parts at the laser or
    // the job (under the stand-in size limit the small file may still fit):
    // either way nothing of the part is sent.
    const QString job = QDir(disk->path()).filePath("jobs/" + s + ".lbrn2");
    const QString at_laser = QDir(disk->path()).filePath("at_laser.json");
    EXPECT_TRUE(banner().startsWith("Could not write " + at_laser + ": ") ||
                banner().startsWith("Could not write " + job + ": "))
        << banner().toStdString();
    EXPECT_FALSE(QFile::exists(job));
    EXPECT_EQ(db().get(s)->status, "RESERVED");
    EXPECT_TRUE(stage_buttons().contains("TRY AGAIN"));

    disk->free_space();
    ASSERT_TRUE(click("TRY AGAIN"));
    ASSERT_TRUE(testing_support::wait_until([&] { gui::settle(); return shows("✓  COMPLETED"); }, 10000));
    EXPECT_EQ(db().get(s)->status, "LASED");
    EXPECT_TRUE(QFile::exists(job));
}
