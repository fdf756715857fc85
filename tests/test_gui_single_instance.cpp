// The window a start shows when another computer's station (or one that does
// not answer) holds the app folder's station.lock: it names the holder from
// the lock, and only the admin password takes the lock over.

#include "app/single_instance_window.h"
#include "common/json_file.h"
#include "common/log.h"
#include "config/config.h"
#include "support/gui.h"
#include "support/testing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using testing_support::read_file;
using testing_support::write_file;

namespace {

// Writes a station.lock into a temporary folder, has a SingleInstance fail to take it, and puts a
// LockHolderWindow on that same instance, so take() has to come before the window. The results are
// read from the window's labels and from the lock's bytes on disk. Labels are found by object
// name, and a missing one gives an empty string, so the comparison fails without a null pointer
// being followed.
QString label_text(QWidget* root, const QString& name)
{
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}

// Clears the entry first, so each try is just the given text. A failed ASSERT in here leaves only
// this helper, and the calling test goes on.
void try_password(LockHolderWindow& w, const QString& typed)
{
    QLineEdit* e = gui::entry(&w, "Admin password");
    ASSERT_NE(e, nullptr);
    e->clear();
    gui::type(e, typed);
    ASSERT_TRUE(gui::click(&w, "TAKE OVER"));
    gui::settle();
}

} // namespace

TEST(LockHolderWindow, SaysWhoHoldsTheLockAndOnlyTheAdminPasswordTakesItOver)
{
    QTemporaryDir dir;
    // The temporary path may run through a symbolic link; the resolved form is used throughout
    // because the window's text is compared with it letter for letter.
    const QString home = QFileInfo(dir.path()).canonicalFilePath();
    json cfg = config::defaults();
    cfg["first_admin_password"] = "site-pw-1";
    // The password check below is given only the folder, so the admin password has to be in its
    // config.json first.
    write_json_file(QDir(home).filePath("config.json"), cfg);
    slog::setup_log(QDir(home).filePath("station.log"));
    const QString lock = QDir(home).filePath("station.lock");
    const QByteArray held = "4711\nstation\nLASER-2\n0123456789abcdef0123456789abcdef\nboot\n";
    write_file(lock, held);

    SingleInstance one(home);
    ASSERT_EQ(one.take(), SingleInstance::Take::Elsewhere);
    ASSERT_TRUE(one.holder());
    EXPECT_EQ(one.holder()->pid, 4711);
    EXPECT_EQ(one.holder()->host, "LASER-2");
    EXPECT_FALSE(one.holder()->here);

    LockHolderWindow w(one, [&](const QString& typed) { return admin_password_ok(home, typed); });
    w.show();
    gui::settle();
    EXPECT_EQ(label_text(&w, "lock_holder"),
              QString("Process 4711 on LASER-2 holds station.lock in %1, and could not be brought to the front.")
                  .arg(QDir::toNativeSeparators(home)));
    EXPECT_EQ(gui::entry(&w, "Admin password")->echoMode(), QLineEdit::Password);

    // A wrong password (the delivered one among them) changes nothing.
    for (const char* wrong : {"guess", "mabrick"}) {
        try_password(w, wrong);
        EXPECT_TRUE(label_text(&w, "lock_message").startsWith("Wrong password")) << wrong;
        // A refusal must leave the lock byte for byte as its holder wrote it.
        EXPECT_EQ(read_file(lock), held);
        EXPECT_NE(w.result(), QDialog::Accepted);
        // Real time has to pass here, after the second wrong password too, or the right one would
        // fall within the wait.
        QTest::qWait(2100);   // the wait after a wrong password
    }

    try_password(w, "site-pw-1");
    EXPECT_EQ(w.result(), QDialog::Accepted);
    const auto now = SingleInstance::read_holder(lock);
    ASSERT_TRUE(now);
    // The lock file itself must now name this process, not just the window report success.
    EXPECT_EQ(now->pid, QCoreApplication::applicationPid());
    EXPECT_TRUE(now->here);
    const QString log = QString::fromUtf8(read_file(QDir(home).filePath("station.log")));
    EXPECT_EQ(log.count("WARNING Take-over of station.lock refused: wrong password"), 2);
    EXPECT_FALSE(log.contains("site-pw-1"));
    EXPECT_FALSE(log.contains("guess"));
    // The log lies in the temporary folder, and Windows does not delete a file that is still open.
    slog::close_log();
}

TEST(LockHolderWindow, ALockThatCantBeReadIsHeldToo)
{
    QTemporaryDir dir;
    const QString lock = QDir(dir.path()).filePath("station.lock");
    write_file(lock, "not a lock");
    SingleInstance one(dir.path());
    // Text that can't be parsed counts as a lock held by someone unknown, not as a free one:
    // take() fails and there is no holder to name.
    EXPECT_EQ(one.take(), SingleInstance::Take::Elsewhere);
    EXPECT_FALSE(one.holder());
    LockHolderWindow w(one, [](const QString&) { return false; });
    EXPECT_TRUE(label_text(&w, "lock_holder").startsWith("A station (its lock can't be read) holds station.lock"));
    // Trying to take the lock and opening the window must not rewrite the file.
    EXPECT_EQ(read_file(lock), "not a lock");
}
