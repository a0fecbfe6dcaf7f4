// What both engines share: values, transactions, batches and multi-row inserts; see sqldb.h.
#include "sqldb.h"

#include <algorithm>

namespace zavrun::sql {

namespace {

// Parameters in one statement: below SQLite's limit (32766) and libpq's (65535).
constexpr size_t kMaxParamsPerStatement = 30000;

// The case numbers are positions in the Value variant, so reordering its alternatives means
// reordering these cases too.
const char *kindOf(const Value &v)
{
    switch (v.index()) {
        case 0: return "NULL";
        case 1: return "a whole number";
        case 2: return "a number";
        default: return "text";
    }
}

}  // namespace

bool isNull(const Value &v)
{
    return std::holds_alternative<std::monostate>(v);
}

int64_t asInt(const Value &v)
{
    if (const int64_t *i = std::get_if<int64_t>(&v)) return *i;
    throw Error(std::string("expected a whole number from the database, got ") + kindOf(v));
}

double asDouble(const Value &v)
{
    if (const double *d = std::get_if<double>(&v)) return *d;
    // A whole number beyond 2^53 may be rounded here, as a double cannot hold each one exactly.
    if (const int64_t *i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    throw Error(std::string("expected a number from the database, got ") + kindOf(v));
}

// The reference points into `v`, so it must not outlive the row it came from.
const std::string &asText(const Value &v)
{
    if (const std::string *s = std::get_if<std::string>(&v)) return *s;
    throw Error(std::string("expected text from the database, got ") + kindOf(v));
}

Transaction::~Transaction()
{
    if (!open_) return;
    // An exception leaving a destructor would end the process, so a failed rollback is swallowed.
    try {
        db_.rollback();
    } catch (const Error &) {
        // The connection is gone; the server or the file's journal drops
        // the unfinished transaction.
    }
}

void Transaction::commit()
{
    db_.commit();
    // Cleared only once COMMIT has succeeded: if it throws, the destructor still tries a rollback.
    open_ = false;
}

void Connection::execute(const std::vector<Statement> &batch)
{
    for (const Statement &s : batch) query(s.sql, s.params);
}

void Connection::appendInserts(std::vector<Statement> &batch, std::string_view table,
                               const std::vector<Column> &columns, const std::vector<Row> &rows) const
{
    const size_t perRow = columns.size();
    // With 7 columns this gives 4285 rows (29995 parameters) a statement, so 10000 rows become
    // statements of 4285, 4285 and 1430 rows. `columns` must not be empty, as its size is the
    // divisor.
    const size_t rowsPerStatement = std::max<size_t>(1, kMaxParamsPerStatement / perRow);
    std::string head = "INSERT INTO " + std::string(table) + " (";
    for (size_t c = 0; c < perRow; c++) head += (c ? ", " : "") + std::string(columns[c].name);
    head += ") VALUES ";
    for (size_t first = 0; first < rows.size(); first += rowsPerStatement) {
        size_t count = std::min(rowsPerStatement, rows.size() - first);
        Statement &s = batch.emplace_back(Statement{head, {}});
        s.params.reserve(count * perRow);
        for (size_t r = 0; r < count; r++) {
            const Row &row = rows[first + r];
            // Statements already added stay in `batch` when this throws, so the caller must not
            // run it afterwards.
            if (row.size() != perRow) throw Error("a row for " + std::string(table) + " has the wrong width");
            s.sql += r ? ", (" : "(";
            for (size_t c = 0; c < perRow; c++) {
                s.params.push_back(row[c]);
                // The size after the push is the parameter's number, counted from 1 in each
                // statement: with two columns the second row reads ($3, $4).
                s.sql += (c ? ", $" : "$") + std::to_string(s.params.size());
            }
            s.sql += ")";
        }
    }
}

// Opens no transaction of its own; a caller that needs all rows or none wraps the call in a
// Transaction.
void insertRows(Connection &db, std::string_view table, const std::vector<Column> &columns,
                const std::vector<Row> &rows)
{
    std::vector<Statement> batch;
    db.appendInserts(batch, table, columns, rows);
    db.execute(batch);
}

}  // namespace zavrun::sql
