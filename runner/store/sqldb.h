// A thin layer over the two SQL engines the results store runs on: SQLite
// (a file, through its C API) and PostgreSQL (a server, through libpq).
// Statements are written once with $1, $2, ... parameters; values travel
// only as bound parameters, never spliced into the text.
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

    // Starts a transaction that takes the write lock at once (SQLite's
    // BEGIN IMMEDIATE), so two writers queue rather than deadlock.
    virtual void begin() = 0;
    void commit() { query("COMMIT"); }
    void rollback() { query("ROLLBACK"); }
};

// Opens (or, with `create`, creates) the SQLite database file at `path`.
// Foreign keys are enforced; a writer that finds the file locked waits for
// it up to a minute.
std::unique_ptr<Connection> openSqlite(const std::string &path, bool create);

// Connects to a PostgreSQL server: `conninfo` is a libpq connection URI
// ("postgresql://user@host:port/db") or keyword list.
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

// Inserts `rows` (each with one value per column) into `table` with as few
// multi-row INSERT statements as the engines' parameter limits allow.
void insertRows(Connection &db, std::string_view table, const std::vector<std::string_view> &columns,
                const std::vector<Row> &rows);

}  // namespace zavrun::sql

#endif
