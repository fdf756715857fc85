// A station's holds in a shared register on a real PostgreSQL server: the
// register's definite answer that a serial is not the station's to hold has
// a type of its own (HoldRefused), which a failing register never throws;
// a register dropped without close() keeps every lease, and close() keeps
// the held ones.

#include "serials/serial_db.h"
#include "support/pg_server.h"
#include "support/register_helpers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::RawPg;

namespace {

RegisterSettings station(const QString& url, const QString& name, const std::set<QString>& keep = {})
{
    RegisterSettings r;
    r.url = url;
    r.app_dir = QStringLiteral("/nowhere");
    r.prefix = QStringLiteral("QVR");
    r.station = name;
    r.keep = keep;
    return r;
}

// What hold() threw: "HoldRefused", "RegisterBusy", "other" or "" (nothing).
std::string hold_outcome(SerialDB& db, const QString& serial)
{
    try {
        db.hold(serial);
    } catch (const HoldRefused&) {
        return "HoldRefused";
    } catch (const RegisterBusy&) {
        return "RegisterBusy";
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

} // namespace

TEST(RegisterHolds, OnlyTheRegistersOwnAnswerIsAHoldRefused)
{
    const QString url = testing_support::pg_fresh_url();
    RawPg raw(url), other(url);
    auto a = open_register(station(url, "A"));
    auto b = open_register(station(url, "B"));
    b->set_busy_timeout(300);
    const QString taken = a->next_from_list({"V1", "V2", "V3"}).value;   // A's lease
    a->hold(taken);
    const QString good = a->next_from_list({"V1", "V2", "V3"}).value;
    a->mark_lased(good);
    // V3's lease is being taken by a connection that has not committed.
    other.exec("BEGIN; INSERT INTO held (serial, station) VALUES ('V3', 'C')");

    struct Case {
        QString serial;
        std::string outcome;
    };
    const Case cases[] = {
        {taken, "HoldRefused"},   // another station has it
        {good, "HoldRefused"},    // on a good part (A's lease of it is gone with A's next claim)
        {"V3", "RegisterBusy"},   // the register can't say yet
    };
    a->next_from_list({"V4"});    // lets go of A's lease of the good part
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial.toStdString());
        EXPECT_EQ(hold_outcome(*b, c.serial), c.outcome);
        EXPECT_FALSE(b->is_held(c.serial));
    }
    other.exec("ROLLBACK");
    EXPECT_EQ(hold_outcome(*b, "V3"), "");
    EXPECT_TRUE(b->is_held("V3"));
}

TEST(RegisterHolds, OnlyAnExplicitCloseLetsGoOfLeases)
{
    const QString url = testing_support::pg_fresh_url();
    RawPg raw(url);
    auto leases = [&] { return raw.number("SELECT count(*) FROM held WHERE station = 'A'"); };
    {
        // Dropped without close(), as a failed open or an error unwinding
        // drops it: nothing is let go.
        auto a = open_register(station(url, "A"));
        a->hold(a->next_from_list({"W1", "W2"}).value);
        a->hold(a->next_from_list({"W1", "W2"}).value);
    }
    EXPECT_EQ(leases(), 2);
    {
        // close() keeps what is held, and lets go of the rest.
        auto a = open_register(station(url, "A", {"W1", "W2"}));
        a->hold("W1");
        a->close();
    }
    EXPECT_EQ(raw.column("SELECT serial FROM held WHERE station = 'A'"), std::vector<std::string>{"W1"});
    {
        auto a = open_register(station(url, "A"));
        a->close();
    }
    EXPECT_EQ(leases(), 0);
}
