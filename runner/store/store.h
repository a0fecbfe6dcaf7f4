// The results store: every run, test result, input, output and limit kept
// in a database, a SQLite file on one station or a PostgreSQL server that
// every station of a line writes to, with one schema on both. The schema
// is versioned; migrations are applied when a store is opened. A run is
// written in one transaction: a crash or a refused write leaves no part of
// it behind.
#ifndef ZAVRUN_STORE_H
#define ZAVRUN_STORE_H

#include "records.h"
#include "sqldb.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavrun {

// Where results are kept, as --db or ZAVRUN_DB give it: "sqlite:PATH" or a
// plain path for a SQLite file, "postgresql://..." (or "postgres://...")
// for a server.
struct StoreLocation {
    sql::Engine engine = sql::Engine::Sqlite;
    std::string target;  // the file's path, or the libpq connection URI
    std::string shown;   // for messages: as given, with a password hidden
};

// BadInput for an empty text or a "scheme:" this build does not know.
StoreLocation parseStoreLocation(std::string_view url);

// One schema change: applied in order, once, recorded in schema_migrations.
// Statements are written for both engines; "{id}" stands for each one's
// auto-numbered primary key column type.
struct Migration {
    int version;
    const char *description;
    std::vector<const char *> statements;
};

// The store's migrations, oldest first; the last one's version is the
// schema this build writes.
const std::vector<Migration> &storeMigrations();

// Applies every migration of `migrations` newer than the database's version,
// all in one transaction under a lock that keeps a second station opening
// the same database from applying them twice. Returns the version now in
// force. A database newer than the newest migration is refused (sql::Error).
int migrate(sql::Connection &db, const std::vector<Migration> &migrations);

// A stored run: its context as recorded and the records of its tests (no
// report is attached; each measurement carries its unit and limits).
struct StoredRun {
    int64_t id = 0;
    std::string kind;  // "run" (one test) or "suite"
    std::string station;
    Provenance provenance;
    std::optional<BoardContext> board;  // none for a test that drives no board
    double boardSeconds = 0;
    std::string replay;
    std::vector<Record> records;
};

class ResultStore {
public:
    // Opens the store (creating a SQLite file when `create` says so) and
    // brings its schema up to date. BadInput naming the store and the
    // engine's reason when it cannot be opened.
    static std::unique_ptr<ResultStore> open(const StoreLocation &location, bool create);

    explicit ResultStore(std::unique_ptr<sql::Connection> db) : db_(std::move(db)) {}

    // Writes nothing, but as a run would, so that a store that can be read
    // and not written (a read-only file or session, a user without the
    // right) is refused before anything runs: BadInput naming it.
    void checkWritable(const StoreLocation &location);

    // Writes a run of one test, or a suite, in one transaction; returns its id.
    int64_t saveRun(const Record &record, const std::string &station);
    int64_t saveSuite(const SuiteReport &suite, const std::string &station);

    // The run with `id`; BadInput when there is none.
    StoredRun loadRun(int64_t id);

    sql::Connection &db() { return *db_; }

private:
    struct RunHeader;
    int64_t save(const RunHeader &header, const std::vector<const Record *> &records);

    std::unique_ptr<sql::Connection> db_;
};

// "pmt_base/flasher" serials, "-" for either one that is unknown.
std::string serialsText(const std::string &base, const std::string &flasher);

// Stored rows read back, for the store's queries.
// A value from the columns type, num_value, text_value from `first` on
// (and elements after them when `elements` says so).
Value storedValue(const sql::Row &row, size_t first, bool elements);
// A limit from the columns limit_text, on_output, held, by_verdict,
// measured, margin, detail from `first` on.
LimitResult storedLimit(const sql::Row &row, size_t first);
// An output's or a limit's held column: NULL is open.
zavlimits::Held storedHeld(const sql::Value &held);

}  // namespace zavrun

#endif
