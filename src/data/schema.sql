-- The database file of the traffic accounting program.
-- Plain SQLite: no collation or function of the program's own appears here, so the
-- sqlite3 shell reads, queries and changes the file as well as the program does.
-- Opening a file for writing runs again every index statement below that begins a line, so a file
-- made by an earlier version gains a new index; such a file also gains the import ledger and the
-- import_id column of the traffic tables, the table of other logins and the change counter (never other
-- tables, and its rows stay as they are).
-- Every earlier version of this text is kept as it shipped in schema-versions/N.sql (1.sql the first), and
-- this one's version is one above the newest kept (the files it makes carry it as
-- their user_version). A change here begins with keeping this text there as the next version, so that a
-- backup of every version still restores, and a backup holding anything none of them defines does not.

PRAGMA journal_mode = WAL;

-- AUTOINCREMENT: an id is never handed out twice, even after the highest row is deleted,
-- so traffic rows of a removed user can never be attributed to a user created later.
CREATE TABLE Users (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    name    TEXT NOT NULL,
    display TEXT NOT NULL
);

CREATE TABLE Groups (
    id   INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL
);

CREATE TABLE Ingroup (
    user_id  INTEGER NOT NULL,
    group_id INTEGER NOT NULL
);

-- Staging table of the log file being imported.
CREATE TABLE Tm (
    session_id INTEGER NOT NULL,
    send       INTEGER NOT NULL,
    recv       INTEGER NOT NULL,
    data_type  TEXT NOT NULL,
    url        TEXT NOT NULL DEFAULT '',
    user_id    INTEGER NOT NULL,
    dt         TEXT NOT NULL
);

-- Traffic per user, site and day. import_id is the Imports row of the file that added the row
-- (empty for rows of files imported before the ledger).
CREATE TABLE Traf (
    user_id   INTEGER NOT NULL,
    url       TEXT NOT NULL,
    send      INTEGER NOT NULL,
    recv      INTEGER NOT NULL,
    dt        TEXT NOT NULL,
    import_id INTEGER
);

-- Same layout as Traf; filled on demand and emptied by the clearing command.
CREATE TABLE Tmp (
    user_id   INTEGER NOT NULL,
    url       TEXT NOT NULL,
    send      INTEGER NOT NULL,
    recv      INTEGER NOT NULL,
    dt        TEXT NOT NULL,
    import_id INTEGER
);

-- The import ledger: one row per imported log file, ids never handed out twice. A file is
-- known by its content: content_size bytes (a Squid or W3C log up to its last whole line, the
-- decompressed content of a gzip file) with the XXH3-128 digest (hex) of all of them and of the
-- first min(content_size, 65536) of them. Times are UTC, ISO 8601. rows_send and rows_recv
-- are the sums that the rows carrying the id hold, log_send and log_recv those of the file's
-- own traffic lines (a session naming several sites counts once per site in the rows, one
-- naming none not at all). left_out_lines and left_out_bytes count the lines that were nobody's
-- traffic (a proxy asking for a login, its own transactions) and their bytes, received and sent;
-- unended_bytes the last line that had no line end yet and was left for a later import.
-- block_digests holds the digests of the first 1, 2, 3 ... MiB of the content, 32 hex digits each,
-- one after another (empty for files imported before them). bad_lines and bad_bytes count the lines
-- that did not parse and were skipped, as the administrator allowed, and their bytes (line ends not
-- counted); bad_sample holds the first 20 of them, a line each: the line's number, a Tab and its first
-- 200 bytes, control bytes and bytes that are no UTF-8 written \xNN.
-- A file that grows goes on from where its record ends: digest_state is the content digest's state there
-- (tagged with the hash's version), tail_digest the digest of the last MiB before content_size, read again
-- to tell the file unchanged up to there, layout the directives in force there (W3C's "#Fields:" and
-- "#Date:"), time_zone the zone its days were computed in. continued_at and continuations: the last time
-- it was continued and how often (imported_at stays the first import's). denied_lines and denied_bytes count
-- the requests the proxy refused itself (no traffic), so lines = traffic lines + left out + denied + bad (+
-- blank lines and directives); denials, denial_bytes and cache_bytes are the sums of the Denials and CacheHits
-- rows carrying the id. rules: the rules the lines were read by (1: before refusals and the cache were told
-- apart, a refusal being counted as traffic; 2 since).
CREATE TABLE IF NOT EXISTS Imports (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    target       TEXT NOT NULL,
    path         TEXT NOT NULL,
    name         TEXT NOT NULL,
    file_size    INTEGER NOT NULL,
    file_mtime   TEXT NOT NULL,
    content_size INTEGER NOT NULL,
    digest       TEXT NOT NULL,
    head_digest  TEXT NOT NULL,
    imported_at  TEXT NOT NULL,
    lines        INTEGER NOT NULL DEFAULT 0,
    rows         INTEGER NOT NULL DEFAULT 0,
    rows_send    INTEGER NOT NULL DEFAULT 0,
    rows_recv    INTEGER NOT NULL DEFAULT 0,
    log_send     INTEGER NOT NULL DEFAULT 0,
    log_recv     INTEGER NOT NULL DEFAULT 0,
    left_out_lines INTEGER NOT NULL DEFAULT 0,
    left_out_bytes INTEGER NOT NULL DEFAULT 0,
    unended_bytes  INTEGER NOT NULL DEFAULT 0,
    block_digests TEXT NOT NULL DEFAULT '',
    bad_lines     INTEGER NOT NULL DEFAULT 0,
    bad_bytes     INTEGER NOT NULL DEFAULT 0,
    bad_sample    TEXT NOT NULL DEFAULT '',
    digest_state  TEXT NOT NULL DEFAULT '',
    tail_digest   TEXT NOT NULL DEFAULT '',
    layout        TEXT NOT NULL DEFAULT '',
    time_zone     TEXT NOT NULL DEFAULT '',
    continued_at  TEXT NOT NULL DEFAULT '',
    continuations INTEGER NOT NULL DEFAULT 0,
    denied_lines  INTEGER NOT NULL DEFAULT 0,
    denied_bytes  INTEGER NOT NULL DEFAULT 0,
    denials       INTEGER NOT NULL DEFAULT 0,
    denial_bytes  INTEGER NOT NULL DEFAULT 0,
    cache_bytes   INTEGER NOT NULL DEFAULT 0,
    rules         INTEGER NOT NULL DEFAULT 1
);

-- Requests the proxy refused itself, per user, site and day, of the import import_id: requests and the bytes
-- of the refusal pages. A refusal before any fetch is no traffic; a reply fetched and then refused is traffic
-- too.
CREATE TABLE IF NOT EXISTS Denials (
    user_id   INTEGER NOT NULL,
    url       TEXT NOT NULL,
    requests  INTEGER NOT NULL,
    bytes     INTEGER NOT NULL,
    dt        TEXT NOT NULL,
    import_id INTEGER NOT NULL
);

-- The received bytes the proxy served from its cache, per user and day, of the import import_id; they are
-- counted in the traffic as well.
CREATE TABLE IF NOT EXISTS CacheHits (
    user_id   INTEGER NOT NULL,
    bytes     INTEGER NOT NULL,
    dt        TEXT NOT NULL,
    import_id INTEGER NOT NULL
);

-- Other logins of one person, merged into the user user_id: an import that meets one of them counts its
-- traffic for that user instead of making the login again. folded is the login as the program's look-ups
-- fold letter case; the key keeps one login from being the other login of two people.
CREATE TABLE IF NOT EXISTS Aliases (
    folded  TEXT NOT NULL PRIMARY KEY,
    alias   TEXT NOT NULL,
    user_id INTEGER NOT NULL
);

-- One row, raised by every writing transaction as its last statement: a window that saw another number
-- last time refills its user list, since another administrator or an import changed something meanwhile.
CREATE TABLE IF NOT EXISTS Changes (
    id      INTEGER PRIMARY KEY,
    counter INTEGER NOT NULL
);
INSERT INTO Changes (id, counter) VALUES (1, 0);

CREATE INDEX IF NOT EXISTS Ingroup_user ON Ingroup (user_id, group_id);
CREATE INDEX IF NOT EXISTS Ingroup_group ON Ingroup (group_id);

-- Site requests of the staged file: one row per distinct site of a session and day, so a
-- site requested twice in one session does not get the session's traffic twice.
CREATE VIEW SAS AS
    SELECT DISTINCT session_id, user_id, url, dt FROM Tm WHERE data_type = 'Requested:';

-- Traffic amounts of the staged file.
CREATE VIEW SAT AS
    SELECT session_id, user_id, send, recv, dt FROM Tm WHERE data_type = 'Traffic';

-- Stored action queries, run by name.
CREATE TABLE StoredQueries (
    name TEXT PRIMARY KEY,
    sql  TEXT NOT NULL
);
INSERT INTO StoredQueries (name, sql) VALUES ('Flash_Tm', 'DELETE FROM Tm');

-- The reports select a user's rows of a period as the exact set of its day texts
-- (dt IN ('06/01/04', '06/02/04', ...)), so plain columns serve: a text that is no valid day
-- can never match, and a period across the new year needs no calendar arithmetic here.
CREATE INDEX IF NOT EXISTS Traf_user_day ON Traf (user_id, dt);
CREATE INDEX IF NOT EXISTS Tmp_user_day ON Tmp (user_id, dt);
CREATE INDEX IF NOT EXISTS Imports_content ON Imports (target, content_size);
CREATE INDEX IF NOT EXISTS Aliases_user ON Aliases (user_id);
CREATE INDEX IF NOT EXISTS Denials_user_day ON Denials (user_id, dt);
CREATE INDEX IF NOT EXISTS CacheHits_user_day ON CacheHits (user_id, dt);
