-- The database file of the traffic accounting program.
-- Plain SQLite: no collation or function of the program's own appears here, so the
-- sqlite3 shell reads, queries and changes the file as well as the program does.
-- Opening a file runs again every index statement below that begins a line, so a file made
-- by an earlier version gains a new index (never a table or data).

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

-- Traffic per user, site and day; only ever appended to.
CREATE TABLE Traf (
    user_id INTEGER NOT NULL,
    url     TEXT NOT NULL,
    send    INTEGER NOT NULL,
    recv    INTEGER NOT NULL,
    dt      TEXT NOT NULL
);

-- Same layout as Traf; filled on demand and emptied by the clearing command.
CREATE TABLE Tmp (
    user_id INTEGER NOT NULL,
    url     TEXT NOT NULL,
    send    INTEGER NOT NULL,
    recv    INTEGER NOT NULL,
    dt      TEXT NOT NULL
);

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
