// Files at rest and the admin's first password: the register (and its
// journal), the settings and the log are made readable by their owner only;
// the first admin password leaves the settings file once the admin login
// exists in the register.

#include "common/errors.h"
#include "common/log.h"
#include "config/config.h"
#include "serials/serial_db.h"
#include "serials/sqlite.h"
#include "support/testing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#  include <sys/stat.h>
#endif

using namespace testing_support;

namespace {

#ifndef Q_OS_WIN
// The permission bits of a file (0600 and the like).
unsigned mode_of(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return unsigned(st.st_mode & 0777);
}

// As a desktop session usually leaves it: new files readable by all.
struct UsualUmask {
    mode_t old = ::umask(022);
    ~UsualUmask() { ::umask(old); }
};
#endif

} // namespace

#ifndef Q_OS_WIN
TEST(FilesAtRest, RegisterSettingsAndLogAreMadeOwnerOnly)
{
    UsualUmask umask;
    QTemporaryDir dir;
    const QString db = dir.filePath("serials.db"), cfg = dir.filePath("config.json"), log = dir.filePath("station.log");

    // The register: the file, and the journal SQLite writes beside it
    // while a change is under way.
    {
        SerialDB reg(db, "QVR");
        EXPECT_EQ(mode_of(db), 0600u);
    }
    {
        sqlite::Database raw(db, 1000);
        sqlite::Transaction t(raw);
        raw.exec("INSERT INTO operators (name, created_at) VALUES ('Anna', '2026-01-01T00:00:00')");
        ASSERT_TRUE(QFileInfo::exists(db + "-journal"));
        EXPECT_EQ(mode_of(db + "-journal"), 0600u);
    }

    // The settings: made by the first load, and owner-only again after a
    // save even when someone had opened the file up meanwhile.
    config::load(cfg);
    EXPECT_EQ(mode_of(cfg), 0600u);
    QFile::setPermissions(cfg, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                   QFileDevice::ReadOther);
    config::save_qr({{"size_mm", 6}}, cfg);
    EXPECT_EQ(mode_of(cfg), 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList({"config.json*"}, QDir::Files), QStringList{"config.json"});

    // The log, when the station makes it.
    slog::setup_log(log);
    slog::info("Station starting");
    slog::close_log();
    EXPECT_EQ(mode_of(log), 0600u);

    // Files the station did not make keep what their owner gave them.
    write_file(dir.filePath("other.log"), "x\n");
    const unsigned before = mode_of(dir.filePath("other.log"));
    slog::setup_log(dir.filePath("other.log"));
    slog::close_log();
    EXPECT_EQ(mode_of(dir.filePath("other.log")), before);
}

TEST(FilesAtRest, ARegisterOthersCouldReadIsMadeOwnerOnlyAtStartAndTheLogSaysSo)
{
    UsualUmask umask;
    QTemporaryDir dir;
    const QString db = dir.filePath("serials.db"), log = dir.filePath("station.log");
    SerialDB(db, "QVR").close();
    // As an older station, a copy or a restore from backup may leave them.
    write_file(db + "-journal", "");
    for (const QString& f : {db, db + "-journal"}) ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0664), 0);

    slog::setup_log(log);
    {
        SerialDB reg(db, "QVR");
        EXPECT_EQ(mode_of(db), 0600u);
        // (SQLite may have removed the empty journal meanwhile.)
        EXPECT_TRUE(!QFileInfo::exists(db + "-journal") || mode_of(db + "-journal") == 0600u);
        reg.new_serial();
    }
    // A register already owner-only is not mentioned.
    SerialDB(db, "QVR").close();
    slog::close_log();
    const QByteArray text = read_file(log);
    EXPECT_EQ(text.count("was open to other users of this computer: made readable by its owner only"), 2)
        << text.constData();
    EXPECT_TRUE(text.contains(QFile::encodeName(db) + " was open to other users")) << text.constData();
}
#endif

TEST(FirstAdminPassword, LeavesTheSettingsFileOnceTheAdminLoginExists)
{
    struct Case {
        const char* what;
        QByteArray file;
        bool admin_exists;
        bool blanked;
    } cases[] = {
        {"password in the file", "{\n  \"simulate\": true,\n  \"first_admin_password\": \"s3cret!\",\n  \"settings_version\": 2\n}", true, true},
        {"no admin login yet", "{\n  \"first_admin_password\": \"s3cret!\"\n}", false, false},
        {"the file lacks the key", "{\n  \"simulate\": true\n}", true, false},
        {"already blank", "{\n  \"first_admin_password\": \"\"\n}", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.json");
        write_file(path, c.file);
        slog::setup_log(dir.filePath("station.log"));
        json cfg = config::load(path);
        const QByteArray loaded = read_file(path);
        const std::string before = cfg["first_admin_password"].get<std::string>();

        EXPECT_EQ(config::forget_first_admin_password(cfg, c.admin_exists, path), c.blanked);
        slog::close_log();
        // Blanked in place, the key and everything else kept.
        QByteArray want = loaded;
        if (c.blanked) want.replace("\"first_admin_password\": \"s3cret!\"", "\"first_admin_password\": \"\"");
        EXPECT_EQ(read_file(path), want);
        EXPECT_EQ(cfg["first_admin_password"], c.blanked ? "" : before);
        const QString log = QString::fromUtf8(read_file(dir.filePath("station.log")));
        EXPECT_EQ(log.contains("INFO The admin login exists in the register: first_admin_password removed from config.json"),
                  c.blanked)
            << log.toStdString();
        EXPECT_FALSE(log.contains("s3cret")) << "the password itself is never logged";
    }
}

TEST(FirstAdminPassword, TheAdminSignsInWithItAfterItLeftTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    write_file(path, R"({"first_admin_password": "s3cret!"})");
    json cfg = config::load(path);
    {
        SerialDB reg(dir.filePath("serials.db"), "QVR", random_digits,
                     QString::fromStdString(cfg["first_admin_password"].get<std::string>()));
        EXPECT_TRUE(config::forget_first_admin_password(cfg, reg.is_admin(ADMIN), path));
    }
    // Next start: the blank setting is not needed, the register has the login.
    cfg = config::load(path);
    SerialDB reg(dir.filePath("serials.db"), "QVR", random_digits,
                 QString::fromStdString(cfg["first_admin_password"].get<std::string>()));
    EXPECT_TRUE(reg.check_pin(ADMIN, QStringLiteral("s3cret!")));
    EXPECT_EQ(config::load(path)["first_admin_password"], "");
}
