// The shared register's tables and server-side functions, created or brought
// up to date by every station as it opens the register.
//
// parts and operators hold the same columns as serials.db, in PostgreSQL's
// types: identity ids, timestamp(0) times (read back as YYYY-MM-DDTHH:MM:SS),
// boolean flags, and login names unique regardless of the case of A to Z
// (station_nocase), as SQLite's NOCASE has them.
//
// Everything lives in a schema of the register's own (pg::DEFAULT_SCHEMA, or
// the one the address names), and every function runs with search_path set
// to that schema and pg_temp, built-ins named with pg_catalog. and
// arguments of their exact types: whatever another role puts in public (a
// hashtextextended(text, integer), an unnest(text[])) is never called.
//
// Two tables more let several stations claim from one list or count:
//
// held: the serials each station has in hand (from its claim until it claims
//   again, cancels or closes) or is marking. Every claim takes the lease of
//   the value it reserves first, in the same transaction; the lease's
//   primary key is what two stations claiming the same value at the same
//   moment meet on: the second waits for the first and walks on.
//
// register_state.freed and freed_log: every transaction that makes values
//   free to claim again after a walk could have passed over them (a good
//   part failed, a leased value let go while still unlased) counts one up
//   and logs those values under the new count. The count's row lock keeps
//   the counts in commit order. A station may remember how many values at
//   the start of a list or count were not free, with the count at that
//   moment, and start its next walk there: when the count has moved on, the
//   values logged since tell it where to start instead. Without this every
//   claim would walk the whole used part of a list again.

#include "serials/pg_register.h"

#include "serials/pg.h"

namespace {

// The version the statements below make; register_version holds the one a
// register has. Raise both together when the statements change. A register
// of a later version is never touched: its functions are not this station's
// to write back.
constexpr std::int64_t SCHEMA_VERSION = 4;

std::int64_t version_found(pg::Connection& c)
{
    if (!c.run("SELECT pg_catalog.to_regclass('register_version') IS NOT NULL").boolean(0, 0)) return 0;
    return c.run("SELECT COALESCE(pg_catalog.max(version), 0)::bigint FROM register_version").integer(0, 0);
}

void refuse_newer(const pg::Connection& c, std::int64_t found)
{
    if (found > SCHEMA_VERSION)
        throw DatabaseError(QStringLiteral("The parts register at %1 was made by a newer version of the station "
                                           "(register version %2; this station knows up to %3). Update this "
                                           "station before it uses the register.")
                                .arg(c.address().shown)
                                .arg(found)
                                .arg(SCHEMA_VERSION));
}

// An older station kept the register in public (or the login's own
// schema): a new, empty register beside it would hand out its serials again.
void refuse_register_elsewhere(pg::Connection& c)
{
    const auto r = c.run("SELECT n.nspname::text FROM pg_catalog.pg_class t "
                         "JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace "
                         "WHERE t.relname = 'register_version'::name AND n.nspname <> $1::text::name "
                         "AND n.nspname IN ('public'::name, CURRENT_USER) LIMIT 1",
                         pg::Params().add(c.address().schema));
    if (r.rows())
        throw DatabaseError(QStringLiteral("The parts register at %1 is still in the schema %2, where an older "
                                           "version of the station made it. Move it into the schema %3 (README, "
                                           "\"Several stations, one register\"), then start the station again.")
                                .arg(c.address().shown, r.text(0, 0), c.address().schema));
}

} // namespace

void PgRegister::create_schema(pg::Connection& c)
{
    // A register made by this version is left alone: the statements below
    // lock the tables for a moment, which stations at work would feel.
    const std::int64_t found = version_found(c);
    refuse_newer(c, found);
    if (found == SCHEMA_VERSION) return;
    c.begin();
    try {
        c.run("SELECT pg_catalog.pg_advisory_xact_lock(7306712391::bigint)");
        // Another station may have made it or moved it on meanwhile.
        const std::int64_t now = version_found(c);
        refuse_newer(c, now);
        if (now == SCHEMA_VERSION) {
            c.commit();
            return;
        }
        if (now == 0) refuse_register_elsewhere(c);
        c.exec(R"SQL(
DO $$
BEGIN
    IF pg_catalog.to_regnamespace(pg_catalog.current_setting('station.schema')) IS NULL THEN
        EXECUTE pg_catalog.format('CREATE SCHEMA %I', pg_catalog.current_setting('station.schema'));
    END IF;
END $$;

CREATE TABLE IF NOT EXISTS parts (
    id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    serial text NOT NULL UNIQUE,
    status text NOT NULL,
    created_at timestamp(0) NOT NULL,
    lased_at timestamp(0),
    verified_at timestamp(0),
    scanned text);
ALTER TABLE parts ADD COLUMN IF NOT EXISTS operator text;
ALTER TABLE parts ADD COLUMN IF NOT EXISTS program text;
CREATE INDEX IF NOT EXISTS parts_created_at ON parts (created_at);

CREATE OR REPLACE FUNCTION station_nocase(text) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE SET search_path FROM CURRENT
    AS $$ SELECT pg_catalog.translate($1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'::text, 'abcdefghijklmnopqrstuvwxyz'::text) $$;

CREATE TABLE IF NOT EXISTS operators (
    name text PRIMARY KEY,
    pin_hash text,
    created_at timestamp(0) NOT NULL);
ALTER TABLE operators ADD COLUMN IF NOT EXISTS active boolean NOT NULL DEFAULT true;
ALTER TABLE operators ADD COLUMN IF NOT EXISTS is_admin boolean NOT NULL DEFAULT false;
CREATE UNIQUE INDEX IF NOT EXISTS operators_name_nocase ON operators (station_nocase(name));

CREATE TABLE IF NOT EXISTS held (
    serial text PRIMARY KEY,
    station text NOT NULL,
    since timestamptz NOT NULL DEFAULT pg_catalog.now());
ALTER TABLE held ALTER COLUMN since SET DEFAULT pg_catalog.now();
CREATE INDEX IF NOT EXISTS held_station ON held (station);

CREATE TABLE IF NOT EXISTS register_state (
    one boolean PRIMARY KEY DEFAULT true CHECK (one),
    freed bigint NOT NULL DEFAULT 0);
INSERT INTO register_state DEFAULT VALUES ON CONFLICT DO NOTHING;
-- serial NULL: anything may have been freed (the table was emptied).
CREATE TABLE IF NOT EXISTS freed_log (
    seq bigint NOT NULL,
    serial text);
CREATE INDEX IF NOT EXISTS freed_log_seq ON freed_log (seq);

-- A row a list or counting claim may take: never lased (reserved and left,
-- or cancelled), or failed.
CREATE OR REPLACE FUNCTION station_claimable(status text, lased_at timestamp) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE SET search_path FROM CURRENT
    AS $$ SELECT status = 'FAIL'::text OR (status IN ('RESERVED'::text, 'CANCELLED'::text) AND lased_at IS NULL) $$;

-- Counts one up and logs the values under the new count; the log keeps the
-- last 10000 counts.
CREATE OR REPLACE FUNCTION station_note_freed(vals text[]) RETURNS void LANGUAGE plpgsql
    SET search_path FROM CURRENT AS $$
DECLARE
    s bigint;
BEGIN
    UPDATE register_state SET freed = freed + 1 RETURNING freed INTO s;
    INSERT INTO freed_log (seq, serial) SELECT s, v FROM pg_catalog.unnest(vals) AS v;
    DELETE FROM freed_log WHERE seq < s - 10000;
END $$;

CREATE OR REPLACE FUNCTION station_freed_by_change() RETURNS trigger LANGUAGE plpgsql
    SET search_path FROM CURRENT AS $$
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        PERFORM station_note_freed(ARRAY[NULL::text]);
    ELSIF TG_OP = 'DELETE' THEN
        PERFORM station_note_freed(ARRAY[OLD.serial]);
    ELSE
        PERFORM station_note_freed(ARRAY[OLD.serial, NEW.serial]);
    END IF;
    RETURN NULL;
END $$;

-- Marks (or hand edits) that make a value claimable again. (Dropped and
-- made again: PostgreSQL 12 has no CREATE OR REPLACE TRIGGER.)
DROP TRIGGER IF EXISTS parts_freed_by_update ON parts;
CREATE TRIGGER parts_freed_by_update AFTER UPDATE ON parts FOR EACH ROW
    WHEN ((NOT station_claimable(OLD.status, OLD.lased_at) AND station_claimable(NEW.status, NEW.lased_at))
          OR OLD.serial IS DISTINCT FROM NEW.serial)
    EXECUTE FUNCTION station_freed_by_change();
DROP TRIGGER IF EXISTS parts_freed_by_delete ON parts;
CREATE TRIGGER parts_freed_by_delete AFTER DELETE ON parts FOR EACH ROW
    WHEN (NOT station_claimable(OLD.status, OLD.lased_at))
    EXECUTE FUNCTION station_freed_by_change();
DROP TRIGGER IF EXISTS parts_freed_by_truncate ON parts;
CREATE TRIGGER parts_freed_by_truncate AFTER TRUNCATE ON parts FOR EACH STATEMENT
    EXECUTE FUNCTION station_freed_by_change();

-- Lets go of the station's leases but those in keep (its serials at the
-- laser). A value let go while still claimable is free for every station now.
CREATE OR REPLACE FUNCTION station_release(me text, keep text[]) RETURNS void LANGUAGE plpgsql
    SET search_path FROM CURRENT AS $$
DECLARE
    vals text[];
BEGIN
    WITH gone AS (DELETE FROM held WHERE station = me AND NOT (serial = ANY (keep)) RETURNING serial)
    SELECT pg_catalog.array_agg(gone.serial) INTO vals FROM gone LEFT JOIN parts p ON p.serial = gone.serial
        WHERE p.id IS NULL OR station_claimable(p.status, p.lased_at);
    IF vals IS NOT NULL THEN
        PERFORM station_note_freed(vals);
    END IF;
END $$;

-- For the register's administrator: everything a station that will never
-- come back still holds, let go of and logged as freed like a release. A
-- station at work (it holds its name) is refused. The number let go.
CREATE OR REPLACE FUNCTION station_free_held(gone_station text) RETURNS bigint LANGUAGE plpgsql
    SET search_path FROM CURRENT AS $$
DECLARE
    n bigint;
BEGIN
    IF NOT pg_catalog.pg_try_advisory_xact_lock(
            pg_catalog.hashtextextended(pg_catalog.current_schema() || ':'::text || gone_station, 0::bigint)) THEN
        RAISE EXCEPTION 'station % is at work: close it first', gone_station;
    END IF;
    SELECT pg_catalog.count(*) INTO n FROM held WHERE station = gone_station;
    PERFORM station_release(gone_station, '{}'::text[]);
    RETURN n;
END $$;
REVOKE ALL ON FUNCTION station_free_held(text) FROM PUBLIC;

-- NO on "OK TO LASE?". A station done with the part lets go of its lease:
-- the value is free for every station at once.
CREATE OR REPLACE FUNCTION station_cancel(s text, me text, let_go boolean) RETURNS void LANGUAGE plpgsql
    SET search_path FROM CURRENT AS $$
BEGIN
    UPDATE parts SET status = 'CANCELLED' WHERE serial = s;
    IF let_go THEN
        DELETE FROM held WHERE serial = s AND station = me;
        IF FOUND AND EXISTS (SELECT 1 FROM parts p WHERE p.serial = s AND station_claimable(p.status, p.lased_at)) THEN
            PERFORM station_note_freed(ARRAY[s]);
        END IF;
    END IF;
END $$;

-- A generated serial: reserved when it has no row.
CREATE OR REPLACE FUNCTION station_claim_new(s text, me text, keep text[], at timestamp, op text, prog text)
    RETURNS boolean LANGUAGE plpgsql SET search_path FROM CURRENT AS $$
BEGIN
    PERFORM station_release(me, keep);
    IF EXISTS (SELECT 1 FROM parts WHERE serial = s) THEN
        RETURN false;
    END IF;
    INSERT INTO held (serial, station) VALUES (s, me) ON CONFLICT (serial) DO NOTHING;
    IF NOT FOUND THEN
        RETURN false;
    END IF;
    INSERT INTO parts (serial, status, created_at, operator, program) VALUES (s, 'RESERVED', at, op, prog)
        ON CONFLICT (serial) DO NOTHING;
    IF FOUND THEN
        RETURN true;
    END IF;
    DELETE FROM held WHERE serial = s AND station = me;
    RETURN false;
END $$;

-- The first free value of cand (the values from position base + 1 of a list
-- or count on). pos: its position in cand, 0 when cand has none. run: how
-- many values of cand from its start are known not free to others now (the
-- claimed one included), for the caller to start later walks after them.
-- When base > 0 and the freed count is no longer seen_freed, nothing is
-- claimed: pos is -1 and freed_values holds the values freed since (NULL
-- when that is no longer known: walk from the start).
CREATE OR REPLACE FUNCTION station_claim_first(cand text[], base bigint, seen_freed bigint, me text, keep text[],
                                               at timestamp, op text, prog text,
                                               OUT pos bigint, OUT retry boolean, OUT freed bigint, OUT run bigint,
                                               OUT freed_values text[])
    LANGUAGE plpgsql SET search_path FROM CURRENT AS $$
DECLARE
    r record;
    sure boolean := true;
    cur_id bigint;
    cur_status text;
    cur_lased timestamp;
BEGIN
    PERFORM station_release(me, keep);
    -- Read before the walk: a value freed after this moment moves the count
    -- on, so the caller never passes over it on the strength of this walk.
    SELECT s.freed INTO freed FROM register_state s;
    run := 0;
    retry := false;
    IF base > 0 AND freed IS DISTINCT FROM seen_freed THEN
        pos := -1;
        IF seen_freed >= (SELECT pg_catalog.min(l.seq) FROM freed_log l) - 1 THEN
            SELECT pg_catalog.array_agg(l.serial) INTO freed_values FROM freed_log l
                WHERE l.seq > seen_freed AND l.seq <= freed;
            freed_values := COALESCE(freed_values, '{}'::text[]);
        END IF;
        RETURN;
    END IF;
    FOR r IN SELECT j.ord, j.v, p.id, p.status, p.lased_at, h.serial IS NOT NULL AS leased
             FROM pg_catalog.unnest(cand) WITH ORDINALITY AS j(v, ord)
             LEFT JOIN parts p ON p.serial = j.v
             LEFT JOIN held h ON h.serial = j.v
             ORDER BY j.ord
    LOOP
        IF r.leased OR (r.id IS NOT NULL AND NOT station_claimable(r.status, r.lased_at)) THEN
            IF sure THEN run := r.ord; END IF;
            CONTINUE;
        END IF;
        -- Free when the walk looked. A station claiming the same value at
        -- this very moment holds its lock: this walk leaves the value to it
        -- and goes on at once instead of waiting for it to commit (should its
        -- claim fail, the value stays free, so the run stops growing here).
        IF NOT pg_catalog.pg_try_advisory_xact_lock(
                pg_catalog.hashtextextended(pg_catalog.current_schema() || ':'::text || r.v, 1::bigint)) THEN
            sure := false;
            CONTINUE;
        END IF;
        -- The lease comes first: whoever else takes the value meets it.
        INSERT INTO held (serial, station) VALUES (r.v, me) ON CONFLICT (serial) DO NOTHING;
        IF NOT FOUND THEN
            IF sure THEN run := r.ord; END IF;
            CONTINUE;
        END IF;
        cur_id := NULL;
        SELECT p.id, p.status, p.lased_at INTO cur_id, cur_status, cur_lased FROM parts p WHERE p.serial = r.v;
        IF cur_id IS NULL THEN
            INSERT INTO parts (serial, status, created_at, operator, program) VALUES (r.v, 'RESERVED', at, op, prog)
                ON CONFLICT (serial) DO NOTHING;
            IF FOUND THEN
                IF sure THEN run := r.ord; END IF;
                pos := r.ord;
                RETURN;
            END IF;
            sure := false;   -- a row came without a lease: its state is unknown
        ELSIF station_claimable(cur_status, cur_lased) THEN
            UPDATE parts SET status = 'RESERVED', created_at = at, operator = op, program = prog,
                lased_at = NULL, verified_at = NULL, scanned = NULL
                WHERE id = cur_id;
            IF sure THEN run := r.ord; END IF;
            pos := r.ord;
            retry := cur_status = 'FAIL';
            RETURN;
        ELSIF sure THEN
            run := r.ord;    -- became a good part meanwhile
        END IF;
        DELETE FROM held WHERE serial = r.v AND station = me;
    END LOOP;
    pos := 0;
END $$;

-- The station is about to send s to the laser: it has the lease already (it
-- claimed s; then nothing is written), or takes one when nobody has it and
-- s is not on a good part.
-- 'ok', 'other' (another station has it) or 'used' (on a good part).
CREATE OR REPLACE FUNCTION station_hold(s text, me text) RETURNS text LANGUAGE plpgsql
    SET search_path FROM CURRENT AS $$
DECLARE
    owner text;
BEGIN
    SELECT h.station INTO owner FROM held h WHERE h.serial = s;
    IF owner = me THEN
        RETURN 'ok';
    ELSIF owner IS NOT NULL THEN
        RETURN 'other';
    END IF;
    IF EXISTS (SELECT 1 FROM parts WHERE serial = s AND lased_at IS NOT NULL AND status <> 'FAIL') THEN
        RETURN 'used';
    END IF;
    INSERT INTO held (serial, station) VALUES (s, me) ON CONFLICT (serial) DO NOTHING;
    IF FOUND THEN
        RETURN 'ok';
    END IF;
    RETURN 'other';
END $$;

CREATE TABLE IF NOT EXISTS register_version (version integer NOT NULL);
DELETE FROM register_version;
INSERT INTO register_version VALUES (4);
)SQL");
        c.commit();
    } catch (...) {
        c.rollback();
        throw;
    }
}
