// The operator store on both backends (a real SQLite file, a real PostgreSQL
// server): the admin login and its repair in older tables, the order of logins, PIN forms, the Caps Lock retry and the
// refusals with their messages.

#include "common/log.h"
#include "serials/serial_db.h"
#include "support/register_helpers.h"
#include "support/register_store.h"
#include "support/testing.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::error_of;
using testing_support::lit;
using testing_support::Backend;
using testing_support::RegisterStore;

namespace {

// Runs SerialDB's operator methods on each backend that REGISTER_BACKENDS lists, with a fresh
// store for every test. Opening the store creates or repairs the operators table and makes sure of
// an admin, so tests of older tables write them through the raw connection before they open it.
// Other tests work through SerialDB and use the raw connection beside it to read or replace a
// stored PIN form. The known answers below pin those forms, so that logins stored earlier keep
// working when the hashing code changes.
const QRegularExpression PBKDF2_FORM(QStringLiteral("^pbkdf2\\$[0-9a-f]{16}\\$[0-9a-f]{64}$"));

// Known answers, computed outside this code base.
// PBKDF2-HMAC-SHA256("anna:1234", salt "0123456789abcdef", 120000 rounds):
const QString ANNA_1234 = QStringLiteral(
    "pbkdf2$0123456789abcdef$e1fa490da26f970a8a2044ecc3696a663078f6d7c2b078b28f7a880be85e2ea3");
// SHA-256("anna:1234"), the older unsalted form:
const QString ANNA_1234_OLD = QStringLiteral("dd446e6043dd6abfe9d8643d9b3ee327ea4ac8b168be8eb12194d6ffedcac7ed");
// SHA-256("admin:1234"):
const QString ADMIN_1234_OLD = QStringLiteral("f8e68e8d44bfb5314974a97f787d017ff6ac9d0046083f28665fcf96f0cef80c");
// PBKDF2-HMAC-SHA256("éva:Pässwörd", salt "fedcba9876543210", 120000 rounds):
const QString EVA_PASSWORD = QStringLiteral(
    "pbkdf2$fedcba9876543210$2f6147e43a0d82f5dc651aad78c4eadddb6618854b61145fb8d289c5fb006842");

// The fixture opens no register by itself: each test decides when, and with which first password.
// The raw connection and SerialDB work on the same store, so a form written by one is seen by the
// other.
class OperatorTest : public ::testing::TestWithParam<Backend> {
protected:
    // Holds the log file of the last test.
    QTemporaryDir dir;
    // The backend comes from the test parameter, which GoogleTest sets before it builds the
    // fixture.
    RegisterStore store{GetParam()};
    // Can be called more than once on the same store: later calls find the register that the first
    // one made. The first password matters just while the admin has none, so a later call may pass
    // another one, or an empty one.
    std::unique_ptr<SerialDB> open(const QString& first_password = QStringLiteral("mabrick"))
    {
        return store.open(QStringLiteral("QVR"), random_digits, first_password);
    }
    // Reads the form past SerialDB. The result is empty when the column is NULL, which is how a
    // login without a PIN is stored. Pass the name as it was stored, since the SQL compares it
    // under the column's own rules.
    std::optional<std::string> stored(const std::string& name)
    {
        return store.raw()->value("SELECT pin_hash FROM operators WHERE name = " + lit(name));
    }
    // Writes a form unchanged, with no hashing, so that a test can plant the older one, which
    // set_pin no longer produces.
    void put_form(const std::string& name, const QString& form)
    {
        store.raw()->exec("UPDATE operators SET pin_hash = " + lit(form.toStdString()) + " WHERE name = " + lit(name));
    }
};

} // namespace

// Every TEST_P below runs once per backend, so an expectation must hold for both SQL dialects.
INSTANTIATE_TEST_SUITE_P(Backends, OperatorTest, REGISTER_BACKENDS);

TEST_P(OperatorTest, NewRegisterHoldsOnlyTheAdminWithTheFirstPassword)
{
    // The blanks around the password are dropped before it is stored, which is why the check
    // further down passes without them.
    auto db = open(QStringLiteral("  Gr\u00fcn-42 "));
    const auto rows = db->operator_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, ADMIN);
    EXPECT_TRUE(rows[0].active);
    EXPECT_TRUE(rows[0].is_admin);
    EXPECT_TRUE(rows[0].has_pin);
    EXPECT_EQ(db->operators(), QStringList{ADMIN});
    EXPECT_TRUE(db->needs_pin(ADMIN));
    // The password is stored in the salted form from the start.
    EXPECT_TRUE(PBKDF2_FORM.match(QString::fromStdString(*stored("admin"))).hasMatch());
    EXPECT_TRUE(db->check_pin(ADMIN, QStringLiteral("Gr\u00fcn-42")));
    // Swapping the case of gRÜN-42 gives Grün-42, so the swap has to cover letters beyond A to Z.
    // The login name matches in any case as well.
    EXPECT_TRUE(db->check_pin(QStringLiteral("ADMIN"), QStringLiteral("gR\u00dcN-42")));   // Caps Lock
    // This is the fixture's default password, which must not work once another was given.
    EXPECT_FALSE(db->check_pin(ADMIN, QStringLiteral("mabrick")));
    EXPECT_FALSE(db->check_pin(ADMIN, std::nullopt));
}

TEST_P(OperatorTest, TooShortFirstPasswordIsRefusedOnlyWhenItWouldBeStored)
{
    // The length counts after trimming: the last one has six characters but only two that count.
    for (const QString& pw : {QString(), QStringLiteral("abc"), QStringLiteral("  ab  ")}) {
        // Each password needs a store of its own without an admin, because the check applies only
        // when the password would be stored.
        RegisterStore s2(GetParam());
        std::string kind;
        EXPECT_EQ(error_of([&] { s2.open(QStringLiteral("QVR"), random_digits, pw); }, &kind),
                  "The admin password needs at least 4 characters");
        EXPECT_EQ(kind, "ValueError");
    }
    // reset() closes the register, so the next open meets the existing admin and has no use for
    // its empty password.
    open().reset();   // the admin exists now with "mabrick"
    EXPECT_NO_THROW(open(QString()));
}

// Each case builds an operators table as an older register would have left it, opens the register
// on it and checks who is admin, who is active and which password works.
TEST_P(OperatorTest, OlderTablesAreRepairedToOneAdmin)
{
    // Differs from the PIN in the planted rows, so a successful check tells which of the two was
    // kept.
    const QString first = QStringLiteral("first-pw");
    const struct {
        const char* what;
        // Flags are quoted as '0' and '1' because one text serves both backends: SQLite's integer
        // column turns them into numbers and PostgreSQL reads them as booleans.
        std::string setup;        // run on a register with the older operators table
        bool newer_table;         // the table already has active and is_admin
        const char* admin_name;   // the login that must be the admin afterwards
        // Null when no password is tried. The form planted for boss was computed for the name
        // anna, and the name is part of the hash, so 1234 would not open it.
        const char* admin_pin;    // a password it must accept
        // Counts the logins after the repair: bob alone becomes two, because an admin is added.
        int logins;
    } cases[] = {
        {"Admin with a PIN keeps it",
         "INSERT INTO operators VALUES ('Admin', " + lit(ADMIN_1234_OLD.toStdString()) +
             ", '2025-01-01T08:00:00'), ('bob', NULL, '2025-01-01T08:00:00')",
         false, "Admin", "1234", 2},
        {"ADMIN without a PIN gets the first password",
         "INSERT INTO operators VALUES ('ADMIN', NULL, '2025-01-01T08:00:00')", false, "ADMIN", "first-pw", 1},
        {"admin with an empty PIN gets the first password",
         "INSERT INTO operators VALUES ('admin', '', '2025-01-01T08:00:00')", false, "admin", "first-pw", 1},
        {"no admin-like login: one is added", "INSERT INTO operators VALUES ('bob', NULL, '2025-01-01T08:00:00')",
         false, "admin", "first-pw", 2},
        {"a paused admin-named login becomes the active admin",
         "INSERT INTO operators VALUES ('admin', NULL, '2025-01-01T08:00:00', '0', '0'), "
         "('carl', NULL, '2025-01-01T08:00:00', '0', '0')",
         true, "admin", "first-pw", 2},
        {"an existing admin flag is left alone",
         "INSERT INTO operators VALUES ('boss', " + lit(ANNA_1234_OLD.toStdString()) +
             ", '2025-01-01T08:00:00', '1', '1')",
         true, "boss", nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegisterStore s2(GetParam());
        // The table has to exist before the register is opened, or the open would create a current
        // one and there would be nothing to repair. The first text is for SQLite and the second
        // for PostgreSQL.
        s2.raw()->exec(
            s2.sql(std::string("CREATE TABLE operators (name TEXT PRIMARY KEY COLLATE NOCASE, pin_hash TEXT, "
                               "created_at TEXT NOT NULL") +
                       (c.newer_table ? ", active INTEGER NOT NULL DEFAULT 1, is_admin INTEGER NOT NULL DEFAULT 0"
                                      : "") +
                       ")",
                   std::string("CREATE TABLE operators (name text PRIMARY KEY, pin_hash text, "
                               "created_at timestamp(0) NOT NULL") +
                       (c.newer_table ? ", active boolean NOT NULL DEFAULT true, is_admin boolean NOT NULL "
                                        "DEFAULT false"
                                      : "") +
                       ")") +
            ";" + c.setup);
        // The repair happens inside this call.
        auto opened = s2.open(QStringLiteral("QVR"), random_digits, first);
        SerialDB& db = *opened;
        const auto rows = db.operator_rows();
        ASSERT_EQ(int(rows.size()), c.logins);
        // operator_rows lists the admin first. The name keeps its old spelling, so Admin is not
        // rewritten to admin.
        EXPECT_EQ(rows[0].name, c.admin_name);
        EXPECT_TRUE(rows[0].is_admin);
        EXPECT_TRUE(rows[0].active);
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_FALSE(rows[i].is_admin);
            // A newer table already says who is active, so its other logins are not expected to be
            // switched on: carl was planted as paused.
            if (!c.newer_table) {
                EXPECT_TRUE(rows[i].active) << "older logins become active";
            }
        }
        const QString admin = QString::fromLatin1(c.admin_name);
        if (c.admin_pin) {
            EXPECT_TRUE(db.check_pin(admin, QString::fromLatin1(c.admin_pin)));
        }
        // Where the admin had a form of its own, the first password must not open the login. The
        // null test comes first because a std::string cannot be built from a null pointer.
        if (std::string(c.admin_pin ? c.admin_pin : "") != "first-pw") {
            EXPECT_FALSE(db.check_pin(admin, first)) << "a login's own password is kept";
        }
    }
}

// Sign-in lists the admin last and the admin screen lists it first. Between them the names sort
// without regard to case, so anna comes before Bob.
TEST_P(OperatorTest, LoginsAreOrderedForSignInAndForTheAdminScreen)
{
    auto db = open();
    db->add_operator(QStringLiteral("Bob"));
    db->add_operator(QStringLiteral("anna"), QStringLiteral("1234"));
    db->add_operator(QStringLiteral("Carl"));
    db->set_active(QStringLiteral("carl"), false);
    EXPECT_EQ(db->operators(), (QStringList{"anna", "Bob", "admin"}));
    // Passing true adds the paused logins, so Carl appears in his sorted place.
    EXPECT_EQ(db->operators(true), (QStringList{"anna", "Bob", "Carl", "admin"}));

    // Parts counted per login: its exact name on lased rows, failed ones too.
    QString s = db->new_serial(1000, QStringLiteral("anna"));
    db->mark_lased(s);
    s = db->new_serial(1000, QStringLiteral("anna"));
    db->mark_lased(s);
    // A failed check does not take the part out of the count: it was lased all the same.
    db->mark_result(s, false, QString());
    db->new_serial(1000, QStringLiteral("anna"));                  // reserved only
    db->mark_lased(db->new_serial(1000, QStringLiteral("Anna")));   // another spelling
    db->mark_lased(db->new_serial(1000, QStringLiteral("Dora")));   // a deleted login's part

    // anna ends with 2, the passed-over part and the failed one. The serial that was just
    // reserved, the one under Anna and the one under Dora add nothing to any row.
    const auto rows = db->operator_rows();
    // The loop below indexes four rows, so a wrong size has to stop the test here.
    ASSERT_EQ(rows.size(), 4u);
    const struct {
        const char* name;
        bool active, has_pin;
        int lased;
    } want[] = {{"admin", true, true, 0}, {"anna", true, true, 2}, {"Bob", true, false, 0}, {"Carl", false, false, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(rows[i].name, want[i].name);
        EXPECT_EQ(rows[i].active, want[i].active);
        EXPECT_EQ(rows[i].has_pin, want[i].has_pin);
        EXPECT_EQ(rows[i].lased, want[i].lased);
        EXPECT_EQ(rows[i].is_admin, i == 0);
    }
}

// Names are trimmed and compared without regard to case; a PIN given to add_operator is stored as
// it is, blanks included.
TEST_P(OperatorTest, AddingChecksTheNameAndKeepsThePinAsGiven)
{
    auto db = open();
    db->add_operator(QStringLiteral("Anna"));
    std::string kind;
    // The message shows the name as typed, without its blanks, and not the stored spelling Anna.
    EXPECT_EQ(error_of([&] { db->add_operator(QStringLiteral(" anna "), QStringLiteral("9999")); }, &kind),
              "anna already exists");
    EXPECT_EQ(kind, "ValueError");
    EXPECT_FALSE(db->needs_pin(QStringLiteral("Anna"))) << "a refused add changes nothing";
    EXPECT_EQ(error_of([&] { db->add_operator(QStringLiteral(" \t ")); }), "Enter a name");
    // The admin's name is taken in any spelling, so no second login can pass for it.
    EXPECT_EQ(error_of([&] { db->add_operator(QStringLiteral("ADMIN")); }), "ADMIN already exists");

    db->add_operator(QStringLiteral("  Dora  "), QStringLiteral("  x y  "));
    EXPECT_TRUE(db->operators().contains(QStringLiteral("Dora")));
    // set_pin differs here: it trims the PIN, as SetPinRules shows.
    EXPECT_TRUE(db->check_pin(QStringLiteral("dora"), QStringLiteral("  x y  ")));
    EXPECT_FALSE(db->check_pin(QStringLiteral("dora"), QStringLiteral("x y")));

    // NOCASE folds A to Z only: É and é are two names.
    db->add_operator(QStringLiteral("\u00c9mile"));
    EXPECT_NO_THROW(db->add_operator(QStringLiteral("\u00e9mile")));
    // The five are admin, Anna, Dora and the two spellings of Émile.
    EXPECT_EQ(db->operators().size(), 5);
}

// Plants each form directly and checks it twice: through check_pin, which also tries the PIN with
// its case swapped, and through _pin_ok, which does not.
TEST_P(OperatorTest, StoredFormsAreCheckedByTheirKind)
{
    auto db = open();
    db->add_operator(QStringLiteral("Anna"));
    // The known answer was computed for the lower-case éva, so this login matches only if the name
    // is lowered beyond A to Z before hashing.
    db->add_operator(QStringLiteral("\u00c9VA"));
    // PÄSSWÖRD fails because its swap is pässwörd, and neither equals Pässwörd. An old form in
    // upper-case hex is not accepted, and a damaged form matches nothing: even one with empty salt
    // and hash refuses an empty PIN.
    const struct {
        const char* login;
        QString form;
        QString pin;
        bool ok;
    } cases[] = {
        {"Anna", ANNA_1234, QStringLiteral("1234"), true},
        {"Anna", ANNA_1234, QStringLiteral("1235"), false},
        {"Anna", ANNA_1234_OLD, QStringLiteral("1234"), true},
        {"Anna", ANNA_1234_OLD, QStringLiteral("12345"), false},
        {"Anna", ANNA_1234_OLD.toUpper(), QStringLiteral("1234"), false},
        {"\u00c9VA", EVA_PASSWORD, QStringLiteral("P\u00e4ssw\u00f6rd"), true},
        {"\u00c9VA", EVA_PASSWORD, QStringLiteral("p\u00c4SSW\u00d6RD"), true},   // Caps Lock
        {"\u00c9VA", EVA_PASSWORD, QStringLiteral("P\u00c4SSW\u00d6RD"), false},
        {"Anna", QStringLiteral("pbkdf2$0123456789abcdef"), QStringLiteral("1234"), false},   // damaged
        {"Anna", QStringLiteral("pbkdf2$$"), QString(), false},
        {"Anna", QStringLiteral("pbkdf2$0123456789abcdef$e1fa"), QStringLiteral("1234"), false},
        {"Anna", QString(), QStringLiteral("anything"), true},   // no PIN
        {"Anna", QString(), QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form.toStdString() + " / " + c.pin.toStdString());
        const QString login = QString::fromUtf8(c.login);
        // A null QString becomes SQL NULL, meaning no PIN. The form is rewritten for every case,
        // so the cases do not depend on their order.
        store.raw()->exec("UPDATE operators SET pin_hash = " +
                          (c.form.isNull() ? std::string("NULL") : lit(c.form.toStdString())) +
                          " WHERE name = " + lit(c.login));
        EXPECT_EQ(db->check_pin(login, c.pin), c.ok);
        // Without the Caps Lock retry only the PIN as typed matches.
        const bool as_typed = c.ok && c.pin != QStringLiteral("p\u00c4SSW\u00d6RD");
        EXPECT_EQ(SerialDB::_pin_ok(c.form.isNull() ? std::nullopt : std::optional<QString>(c.form), login, c.pin),
                  as_typed);
    }
}

// Works on the static helpers alone and opens no register.
TEST_P(OperatorTest, NewFormsAreSaltedEachTime)
{
    // An empty PIN gives no form at all, which is stored as NULL and means that the login asks for
    // none.
    EXPECT_FALSE(SerialDB::_pin_hash(QStringLiteral("anna"), QString()));
    const auto a = SerialDB::_pin_hash(QStringLiteral("Anna"), QStringLiteral("1234"));
    const auto b = SerialDB::_pin_hash(QStringLiteral("anna"), QStringLiteral("1234"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(PBKDF2_FORM.match(*a).hasMatch()) << a->toStdString();
    // The salt differs on each call, so forms cannot be compared with each other; a PIN has to be
    // checked through _pin_ok.
    EXPECT_NE(*a, *b);
    // The form does not depend on the name's letter case.
    EXPECT_TRUE(SerialDB::_pin_ok(a, QStringLiteral("ANNA"), QStringLiteral("1234")));
    EXPECT_TRUE(SerialDB::_pin_ok(b, QStringLiteral("Anna"), QStringLiteral("1234")));
    // The name goes into the hash, so a form copied to another login does not match there.
    EXPECT_FALSE(SerialDB::_pin_ok(a, QStringLiteral("Anne"), QStringLiteral("1234")));
}

// The retry swaps the case of the whole PIN once; it does not ignore case. AbC1 becomes aBc1 and
// passes, while abc1 becomes ABC1 and fails.
TEST_P(OperatorTest, CheckPinTriesTheCaseSwappedPinAndRefusesPausedLogins)
{
    auto db = open();
    db->add_operator(QStringLiteral("Bob"), QStringLiteral("aBc1"));
    EXPECT_TRUE(db->needs_pin(QStringLiteral("bob")));
    EXPECT_TRUE(db->check_pin(QStringLiteral("bob"), QStringLiteral("aBc1")));
    EXPECT_TRUE(db->check_pin(QStringLiteral("BOB"), QStringLiteral("AbC1")));
    EXPECT_FALSE(db->check_pin(QStringLiteral("bob"), QStringLiteral("abc1")));
    EXPECT_FALSE(db->check_pin(QStringLiteral("bob"), QStringLiteral("ABC1")));
    EXPECT_FALSE(db->check_pin(QStringLiteral("bob"), QString()));
    EXPECT_FALSE(db->check_pin(QStringLiteral("nobody"), QStringLiteral("aBc1")));
    // False for an unknown login as well, so this answer alone does not mean that someone may sign
    // in; check_pin refuses such a name.
    EXPECT_FALSE(db->needs_pin(QStringLiteral("nobody")));

    db->set_active(QStringLiteral("BOB"), false);
    EXPECT_FALSE(db->is_active(QStringLiteral("bob")));
    // A paused login is refused even with the right PIN. The PIN itself is kept and works again
    // once the login is active.
    EXPECT_FALSE(db->check_pin(QStringLiteral("bob"), QStringLiteral("aBc1")));
    db->set_active(QStringLiteral("bob"), true);
    EXPECT_TRUE(db->check_pin(QStringLiteral("bob"), QStringLiteral("aBc1")));

    // A login without a PIN takes any text, none included.
    db->add_operator(QStringLiteral("Carl"));
    EXPECT_FALSE(db->needs_pin(QStringLiteral("Carl")));
    EXPECT_TRUE(db->check_pin(QStringLiteral("Carl"), std::nullopt));
    EXPECT_TRUE(db->check_pin(QStringLiteral("Carl"), QStringLiteral("whatever")));
}

// set_pin trims what it is given, asks at least four characters of the admin and accepts an empty
// value only from the other logins, where it clears the PIN.
TEST_P(OperatorTest, SetPinRules)
{
    auto db = open();
    db->add_operator(QStringLiteral("Anna"), QStringLiteral("1234"));
    // Kept to show that the refused calls below leave another login's form as it was.
    const auto before = stored("Anna");
    // No value, empty text, three characters, and three characters padded to more: the length
    // counts after trimming.
    for (const std::optional<QString>& pw : {std::optional<QString>(), std::optional<QString>(QString()),
                                             std::optional<QString>(QStringLiteral("abc")),
                                             std::optional<QString>(QStringLiteral("  abc \t"))}) {
        EXPECT_EQ(error_of([&] { db->set_pin(QStringLiteral("Admin"), pw); }),
                  "The admin password needs at least 4 characters");
    }
    EXPECT_TRUE(db->check_pin(ADMIN, QStringLiteral("mabrick"))) << "refusals leave the password";
    EXPECT_EQ(error_of([&] { db->set_pin(QStringLiteral("ghost"), QStringLiteral("1")); }), "No operator called ghost");
    EXPECT_EQ(stored("Anna"), before);

    // The outer blanks go and the inner one stays. check_pin does not trim, so the padded text no
    // longer matches.
    db->set_pin(ADMIN, QStringLiteral("  n3w pass  "));
    EXPECT_TRUE(db->check_pin(ADMIN, QStringLiteral("n3w pass")));
    EXPECT_FALSE(db->check_pin(ADMIN, QStringLiteral("  n3w pass  ")));

    // Cleared: one tap for an operator; the admin always asks.
    db->set_pin(QStringLiteral("anna"), std::nullopt);
    // Clearing stores NULL rather than an empty text.
    EXPECT_FALSE(stored("Anna"));
    EXPECT_FALSE(db->needs_pin(QStringLiteral("Anna")));
    EXPECT_TRUE(db->needs_pin(ADMIN));

    // The older form is replaced by the salted one on the next set; the
    // same PIN set twice is stored differently and verifies both times.
    put_form("Anna", ANNA_1234_OLD);
    EXPECT_TRUE(db->check_pin(QStringLiteral("Anna"), QStringLiteral("1234")));
    // Trimmed to 1234, so the check below passes with the bare PIN.
    db->set_pin(QStringLiteral("ANNA"), QStringLiteral(" 1234 "));
    const auto first = stored("Anna");
    // value_or turns a missing form into a failed match instead of reading an empty optional.
    EXPECT_TRUE(PBKDF2_FORM.match(QString::fromStdString(first.value_or(""))).hasMatch());
    EXPECT_TRUE(db->check_pin(QStringLiteral("Anna"), QStringLiteral("1234")));
    db->set_pin(QStringLiteral("Anna"), QStringLiteral("1234"));
    EXPECT_NE(stored("Anna"), first);
    EXPECT_TRUE(db->check_pin(QStringLiteral("Anna"), QStringLiteral("1234")));
}

// The admin login can be neither paused nor deleted, in whatever case its name is written. Any
// other login can be deleted, and its parts stay in the register.
TEST_P(OperatorTest, AccessAndDeletionRules)
{
    auto db = open();
    db->add_operator(QStringLiteral("Anna"));
    // The part has to be made before the deletion, since the last check reads its operator
    // afterwards.
    const QString part = db->new_serial(1000, QStringLiteral("Anna"));
    db->mark_lased(part);

    std::string kind;
    EXPECT_EQ(error_of([&] { db->set_active(QStringLiteral("ADMIN"), false); }, &kind),
              "The admin login can't be switched off");
    EXPECT_EQ(kind, "ValueError");
    // Only switching off is refused; switching the admin on changes nothing and raises no error.
    EXPECT_NO_THROW(db->set_active(ADMIN, true));
    EXPECT_TRUE(db->is_active(ADMIN));
    EXPECT_EQ(error_of([&] { db->delete_operator(QStringLiteral("Admin")); }), "The admin login can't be deleted");
    EXPECT_TRUE(db->is_admin(ADMIN));

    // An unknown name is ignored here, whereas delete_operator reports it.
    EXPECT_NO_THROW(db->set_active(QStringLiteral("ghost"), false));
    EXPECT_EQ(error_of([&] { db->delete_operator(QStringLiteral("ghost")); }), "No operator called ghost");
    // No login at all counts as neither admin nor active.
    EXPECT_FALSE(db->is_admin(std::nullopt));
    EXPECT_FALSE(db->is_active(std::nullopt));
    EXPECT_FALSE(db->is_active(QStringLiteral("ghost")));

    db->delete_operator(QStringLiteral("anna"));
    EXPECT_EQ(db->operators(true), QStringList{ADMIN});
    EXPECT_EQ(db->get(part)->operator_, QStringLiteral("Anna")) << "history keeps the name";
}

// Sends passwords through each path that handles them, accepted, case-swapped, wrong and refused,
// and then searches the log for pieces of them.
TEST_P(OperatorTest, PinsNeverReachTheLog)
{
    const QString log = dir.filePath(QStringLiteral("station.log"));
    // Logging starts before the register is opened, so the storing of the first password is
    // covered too.
    slog::setup_log(log);
    {
        // The block ends the register's life before the log is closed, so anything written while
        // it shuts down is searched as well.
        auto db = open(QStringLiteral("Sekret-First-77"));
        db->add_operator(QStringLiteral("Anna"), QStringLiteral("Zebra-4471"));
        db->check_pin(QStringLiteral("Anna"), QStringLiteral("zEBRA-4471"));
        db->check_pin(QStringLiteral("Anna"), QStringLiteral("Wrong-Zebra-4471"));
        db->set_pin(ADMIN, QStringLiteral("Sekret-Second-88"));
        // Too short, so it is refused; the refusal must not bring the rejected text into the log
        // either.
        error_of([&] { db->set_pin(ADMIN, QStringLiteral("Sek")); });
        slog::info("register test done");
    }
    slog::close_log();
    const QByteArray text = testing_support::read_file(log);
    // Proves that the log was written and read; an empty one would pass the search below without
    // showing anything.
    EXPECT_TRUE(text.contains("register test done"));
    // Fragments catch a password that was logged in part. The search is case-sensitive, so the
    // swapped spelling needs its own entry.
    for (const char* secret : {"Sekret", "Zebra", "zEBRA", "Sek"}) EXPECT_FALSE(text.contains(secret)) << secret;
}
