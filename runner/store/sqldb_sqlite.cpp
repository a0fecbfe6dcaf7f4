// The SQLite engine of the results store, through SQLite's C API; see sqldb.h.
#include "sqldb.h"

#include <sqlite3.h>

#include <map>

namespace zavrun::sql {

namespace {

// How long a writer waits for another process's lock on the file.
constexpr int kBusyTimeoutMs = 60000;

// "$1" as SQLite writes a numbered parameter: "?1". Quoted text is left alone.
std::string sqliteParams(std::string_view sql)
{
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < sql.size(); i++) {
        char c = sql[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '$' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
            c = '?';
        }
        out += c;
    }
    return out;
}

class SqliteConnection : public Connection {
public:
    SqliteConnection(const std::string &path, bool create)
    {
        int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
        int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error(reason);
        }
        // A URI may name a database in memory ("file:x?mode=memory"), which
        // ends with the connection: nothing run would be kept.
        const char *file = sqlite3_db_filename(db_, "main");
        if (file == nullptr || file[0] == '\0') {
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error("a database in memory keeps nothing");
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        char *error = nullptr;
        if (sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, &error) != SQLITE_OK) {
            std::string reason = error ? error : sqlite3_errmsg(db_);
            sqlite3_free(error);
            sqlite3_close(db_);
            throw Error(reason);
        }
    }

    ~SqliteConnection() override
    {
        for (auto &[sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    Engine engine() const override { return Engine::Sqlite; }

    std::vector<Row> query(std::string_view sql, const std::vector<Value> &params) override
    {
        sqlite3_stmt *stmt = prepared(sqliteParams(sql));
        for (size_t i = 0; i < params.size(); i++) bind(stmt, static_cast<int>(i + 1), params[i]);
        std::vector<Row> rows;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            Row row;
            for (int c = 0; c < sqlite3_column_count(stmt); c++) row.push_back(column(stmt, c));
            rows.push_back(std::move(row));
        }
        std::string reason = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (rc != SQLITE_DONE) throw Error(reason);
        return rows;
    }

    void begin() override { query("BEGIN IMMEDIATE", {}); }

private:
    sqlite3_stmt *prepared(const std::string &sql)
    {
        auto it = statements_.find(sql);
        if (it != statements_.end()) return it->second;
        if (statements_.size() >= kStatementCacheSize) {
            for (auto &[text, stmt] : statements_) sqlite3_finalize(stmt);
            statements_.clear();
        }
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            throw Error(sqlite3_errmsg(db_));
        return statements_[sql] = stmt;
    }

    void bind(sqlite3_stmt *stmt, int index, const Value &v)
    {
        int rc = SQLITE_OK;
        if (const int64_t *i = std::get_if<int64_t>(&v))
            rc = sqlite3_bind_int64(stmt, index, *i);
        else if (const double *d = std::get_if<double>(&v))
            rc = sqlite3_bind_double(stmt, index, *d);
        else if (const std::string *s = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
            rc = sqlite3_bind_null(stmt, index);
        if (rc != SQLITE_OK) throw Error(sqlite3_errmsg(db_));
    }

    static Value column(sqlite3_stmt *stmt, int c)
    {
        switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(stmt, c));
            case SQLITE_FLOAT: return sqlite3_column_double(stmt, c);
            case SQLITE_NULL: return std::monostate{};
            default: {
                const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
            }
        }
    }

    sqlite3 *db_ = nullptr;
    std::map<std::string, sqlite3_stmt *> statements_;
};

}  // namespace

std::unique_ptr<Connection> openSqlite(const std::string &path, bool create)
{
    return std::make_unique<SqliteConnection>(path, create);
}

}  // namespace zavrun::sql
