// A thin layer over the two SQL engines the results store runs on: SQLite
// (a file, through its C API) and PostgreSQL (a server, through libpq, which
// is loaded only when a PostgreSQL store is first opened). Statements are
// written once with $1, $2, ... parameters; values travel only as bound
// parameters, never spliced into the text. Each connection prepares a
// statement once and keeps it for the next use of the same text.
#ifndef ZAVRUN_SQLDB_H
#define ZAVRUN_SQLDB_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zavrun::sql {

// A failure the engine reported; the message carries its reason.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A parameter or a column's value: NULL, a whole number, a double or text.
using Value = std::variant<std::monostate, int64_t, double, std::string>;
using Row = std::vector<Value>;

// A statement with its parameters ($1 is params[0]).
struct Statement {
    std::string sql;
    std::vector<Value> params;
};

// A column rows are inserted into, and the kind of its values.
enum class ColumnType { Int, Real, Text };
struct Column {
    std::string_view name;
    ColumnType type;
};

// Prepared statements kept per connection; beyond it the cache starts over.
constexpr size_t kStatementCacheSize = 64;

bool isNull(const Value &v);
// The value as a number or text; Error when it is NULL or of another kind
// (a whole number reads as a double too).
int64_t asInt(const Value &v);
double asDouble(const Value &v);
const std::string &asText(const Value &v);

enum class Engine { Sqlite, Postgres };

class Connection {
public:
    virtual ~Connection() = default;
    virtual Engine engine() const = 0;

    // Runs one statement with its parameters ($1 is params[0]) and returns
    // the rows it produced.
    virtual std::vector<Row> query(std::string_view sql, const std::vector<Value> &params = {}) = 0;

    // Runs statements that return no rows, in order, as one batch:
    // PostgreSQL gets them all in one round trip. The first refused
    // statement's reason is thrown and the ones after it are not run.
    virtual void execute(const std::vector<Statement> &batch);

    // Adds to `batch` the statements that insert `rows` (each with one value
    // per column) into `table`. SQLite gets multi-row INSERTs, as few as its
    // parameter limit allows; PostgreSQL one INSERT of unnest()ed arrays, one
    // a column, whatever the number of rows: short to parse, quick to run.
    virtual void appendInserts(std::vector<Statement> &batch, std::string_view table,
                               const std::vector<Column> &columns, const std::vector<Row> &rows) const;

    // Starts a transaction that takes the write lock at once (SQLite's
    // BEGIN IMMEDIATE), so two writers queue rather than deadlock. On
    // PostgreSQL the BEGIN goes with the next statement, in its round trip.
    virtual void begin() = 0;
    void commit() { query("COMMIT"); }
    void rollback() { query("ROLLBACK"); }
};

// Opens (or, with `create`, creates) the SQLite database file at `path`.
// Foreign keys are enforced; a writer that finds the file locked waits for
// it up to a minute.
std::unique_ptr<Connection> openSqlite(const std::string &path, bool create);

// Connects to a PostgreSQL server: `conninfo` is a libpq connection URI
// ("postgresql://user@host:port/db") or keyword list. The first call loads
// the client library (libpq.so.5); Error names it when it cannot be loaded.
std::unique_ptr<Connection> openPostgres(const std::string &conninfo);

// A transaction rolled back unless committed: an exception (or a refused
// statement) between begin and commit leaves nothing behind.
class Transaction {
public:
    explicit Transaction(Connection &db) : db_(db) { db_.begin(); }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction();
    void commit();

private:
    Connection &db_;
    bool open_ = true;
};

// Inserts `rows` into `table` in one batch; see Connection::appendInserts.
void insertRows(Connection &db, std::string_view table, const std::vector<Column> &columns,
                const std::vector<Row> &rows);

}  // namespace zavrun::sql

#endif
