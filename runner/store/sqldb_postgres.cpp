// The PostgreSQL engine of the results store, through libpq loaded at first
// use; see sqldb.h.
#include "sqldb.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <utility>

namespace zavrun::sql {

namespace {

// The client library's file name: its ABI version 5 is every libpq since 8.2.
constexpr const char *kLibpqName = "libpq.so.5";

// The functions of libpq used here (pipeline mode needs libpq 14).
// clang-format off
#define ZAVRUN_LIBPQ_FUNCTIONS(F) \
    F(PQclear) F(PQconnectdbParams) F(PQenterPipelineMode) F(PQerrorMessage) \
    F(PQexecParams) F(PQexitPipelineMode) F(PQfinish) F(PQftype) \
    F(PQgetResult) F(PQgetisnull) F(PQgetlength) F(PQgetvalue) \
    F(PQnfields) F(PQntuples) F(PQpipelineSync) F(PQresultErrorMessage) \
    F(PQresultStatus) F(PQsendPrepare) F(PQsendQueryParams) F(PQsendQueryPrepared) \
    F(PQsetNoticeProcessor) F(PQstatus) F(PQtransactionStatus)
// clang-format on

// libpq's functions, resolved when the first PostgreSQL store is opened: a
// run that never uses one does not load the library and the twenty-odd
// libraries it needs (Kerberos, LDAP, TLS) at every start.
struct Libpq {
#define ZAVRUN_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    ZAVRUN_LIBPQ_FUNCTIONS(ZAVRUN_LIBPQ_MEMBER)
#undef ZAVRUN_LIBPQ_MEMBER
    std::string error;  // why the library could not be loaded; empty when it was
};

Libpq loadLibpq()
{
    Libpq pq;
    void *library = ::dlopen(kLibpqName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = ::dlerror();
        pq.error = std::string("cannot load the PostgreSQL client library ") + kLibpqName + " (" +
                   (why ? why : "not found") + "): install libpq5";
        return pq;
    }
#define ZAVRUN_LIBPQ_RESOLVE(name)                                                                                \
    pq.name = reinterpret_cast<decltype(pq.name)>(::dlsym(library, #name));                                       \
    if (pq.name == nullptr) {                                                                                     \
        pq.error = std::string(kLibpqName) + " has no " #name ": the PostgreSQL client library is older than 14"; \
        return pq;                                                                                                \
    }
    ZAVRUN_LIBPQ_FUNCTIONS(ZAVRUN_LIBPQ_RESOLVE)
#undef ZAVRUN_LIBPQ_RESOLVE
    return pq;
}

// The loaded library; Error when it is missing. Loaded once per process.
const Libpq &libpq()
{
    static const Libpq pq = loadLibpq();
    if (!pq.error.empty()) throw Error(pq.error);
    return pq;
}

// Type numbers of the columns read back as numbers (pg_type.oid).
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

// A connection attempt to an unreachable server gives up after this long.
constexpr const char *kConnectTimeoutSeconds = "10";

// A server's message on one line: its lines joined by "; ".
std::string oneLine(const char *text)
{
    std::string s;
    for (const char *c = text ? text : ""; *c; c++) {
        if (*c != '\n') {
            s += *c == '\t' ? ' ' : *c;
            continue;
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (c[1] != '\0') s += ";";
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Room for a number's text.
constexpr size_t kNumberTextSize = 32;

// Writes the text of `v`, when it is a number, to `text` and returns its
// end; a double's text is the shortest that reads back as the same double.
// Null for text and NULL.
char *numberText(const Value &v, char (&text)[kNumberTextSize])
{
    if (const int64_t *i = std::get_if<int64_t>(&v)) return std::to_chars(text, text + kNumberTextSize, *i).ptr;
    if (const double *d = std::get_if<double>(&v)) return std::to_chars(text, text + kNumberTextSize, *d).ptr;
    return nullptr;
}

// A statement's parameters as libpq takes them: text, or null for NULL.
// Text is sent from where it lies (up to a NUL byte); numbers are written
// out.
struct ParamTexts {
    explicit ParamTexts(const std::vector<Value> &params)
    {
        std::vector<size_t> at(params.size());  // where each number's text starts in `numbers`
        for (size_t p = 0; p < params.size(); p++) {
            char text[kNumberTextSize];
            if (char *end = numberText(params[p], text)) {
                at[p] = numbers.size();
                numbers.insert(numbers.end(), text, end);
                numbers.push_back('\0');
            }
        }
        values.reserve(params.size());
        for (size_t p = 0; p < params.size(); p++) {
            const std::string *s = std::get_if<std::string>(&params[p]);
            values.push_back(s ? s->c_str() : isNull(params[p]) ? nullptr : numbers.data() + at[p]);
        }
    }
    int count() const { return static_cast<int>(values.size()); }

    std::vector<char> numbers;  // the numbers' texts, each ended by a NUL
    std::vector<const char *> values;
};

// Appends `v` to the text of an array: a number as a parameter's text,
// text quoted with its quotes and backslashes escaped (up to a NUL byte,
// as a parameter), NULL bare.
void appendElement(std::string &array, const Value &v)
{
    char number[kNumberTextSize];
    if (char *end = numberText(v, number)) {
        array.append(number, end);
        return;
    }
    const std::string *s = std::get_if<std::string>(&v);
    if (s == nullptr) {
        array += "NULL";
        return;
    }
    array += '"';
    for (const char *c = s->c_str(); *c != '\0'; c++) {
        if (*c == '"' || *c == '\\') array += '\\';
        array += *c;
    }
    array += '"';
}

// The type of the array a column's values are sent in.
const char *arrayType(ColumnType type)
{
    switch (type) {
        case ColumnType::Int: return "bigint[]";
        case ColumnType::Real: return "double precision[]";
        default: return "text[]";
    }
}

struct ResultDeleter {
    void operator()(PGresult *r) const { libpq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

bool succeeded(const PGresult *r)
{
    ExecStatusType status = libpq().PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

class PostgresConnection : public Connection {
public:
    explicit PostgresConnection(const std::string &conninfo) : pq_(libpq())
    {
        // The connection text is expanded (a URI or keywords); the timeout
        // and the program's name are added to it.
        const char *keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
        const char *values[] = {conninfo.c_str(), kConnectTimeoutSeconds, "zavrun", nullptr};
        conn_ = pq_.PQconnectdbParams(keys, values, 1);
        if (conn_ == nullptr) throw Error("out of memory");
        if (pq_.PQstatus(conn_) != CONNECTION_OK) {
            std::string reason = oneLine(pq_.PQerrorMessage(conn_));
            pq_.PQfinish(conn_);
            throw Error(reason);
        }
        // Notices ("relation already exists, skipping") are not for the operator.
        pq_.PQsetNoticeProcessor(
            conn_, [](void *, const char *) {}, nullptr);
    }

    ~PostgresConnection() override { pq_.PQfinish(conn_); }

    Engine engine() const override { return Engine::Postgres; }

    std::vector<Row> query(std::string_view sql, const std::vector<Value> &params) override
    {
        return run({{std::string(sql), params}});
    }

    void execute(const std::vector<Statement> &batch) override
    {
        if (!batch.empty()) run(batch);
    }

    // INSERT INTO t (a, b) SELECT unnest($1::bigint[]), unnest($2::text[]):
    // the unnest()s in the select list run in step, row by row; in FROM
    // each would first be copied whole into a store of its own.
    void appendInserts(std::vector<Statement> &batch, std::string_view table, const std::vector<Column> &columns,
                       const std::vector<Row> &rows) const override
    {
        if (rows.empty()) return;
        for (const Row &row : rows)
            if (row.size() != columns.size()) throw Error("a row for " + std::string(table) + " has the wrong width");
        Statement &s = batch.emplace_back();
        std::string select;
        s.sql = "INSERT INTO " + std::string(table) + " (";
        for (size_t c = 0; c < columns.size(); c++) {
            std::string array = "{";
            for (size_t r = 0; r < rows.size(); r++) {
                if (r) array += ',';
                appendElement(array, rows[r][c]);
            }
            array += '}';
            s.params.emplace_back(std::move(array));
            s.sql += (c ? ", " : "") + std::string(columns[c].name);
            select += (c ? ", unnest($" : "unnest($") + std::to_string(c + 1) + "::" + arrayType(columns[c].type) + ")";
        }
        s.sql += ") SELECT " + select;
    }

    // BEGIN goes out with the transaction's first statement, in its round trip.
    void begin() override { beginPending_ = true; }

private:
    void check(const PGresult *result) const
    {
        if (result == nullptr || !succeeded(result))
            throw Error(oneLine(result ? pq_.PQresultErrorMessage(result) : pq_.PQerrorMessage(conn_)));
    }

    // Sends the statements in pipeline mode, a BEGIN that begin() left
    // before them, each new text's preparation just before its first use,
    // and one sync at the end: one round trip. After a refused statement the
    // server skips the rest up to the sync; the first refusal is thrown.
    // Statements without parameters (BEGIN, a schema change) are not kept
    // prepared. Returns the rows of the last statement.
    std::vector<Row> run(const std::vector<Statement> &batch)
    {
        makeRoom(batch.size());
        // What each result the server sends back answers: the preparation
        // of a text (to remember once it succeeded), or an execution (null).
        std::vector<const std::string *> answers;
        std::map<std::string, std::string> preparing;
        std::vector<ParamTexts> params;
        params.reserve(batch.size());
        if (!pq_.PQenterPipelineMode(conn_)) throw Error(oneLine(pq_.PQerrorMessage(conn_)));
        bool sent = true;
        if (beginPending_) {
            sent = pq_.PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
            answers.push_back(nullptr);
            beginPending_ = false;
        }
        for (const Statement &s : batch) {
            const ParamTexts &p = params.emplace_back(s.params);
            if (s.params.empty()) {
                sent = sent && pq_.PQsendQueryParams(conn_, s.sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
                answers.push_back(nullptr);
                continue;
            }
            auto [name, known] = statementName(s.sql);
            if (auto it = preparing.find(s.sql); it != preparing.end()) {
                name = it->second;
                known = true;
            }
            if (!known) {
                sent = sent && pq_.PQsendPrepare(conn_, name.c_str(), s.sql.c_str(), p.count(), nullptr);
                answers.push_back(&preparing.try_emplace(s.sql, name).first->first);
            }
            sent =
                sent && pq_.PQsendQueryPrepared(conn_, name.c_str(), p.count(), p.values.data(), nullptr, nullptr, 0);
            answers.push_back(nullptr);
        }
        sent = sent && pq_.PQpipelineSync(conn_);
        std::string error = sent ? "" : oneLine(pq_.PQerrorMessage(conn_));
        Result last;
        for (size_t answer = 0; sent;) {
            Result r(pq_.PQgetResult(conn_));
            if (!r) {
                // The end of one statement's results; or, with the
                // connection lost, of everything.
                if (pq_.PQstatus(conn_) == CONNECTION_OK) continue;
                if (error.empty()) error = oneLine(pq_.PQerrorMessage(conn_));
                break;
            }
            if (pq_.PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
            const std::string *prepared = answer < answers.size() ? answers[answer] : nullptr;
            answer++;
            if (!succeeded(r.get())) {
                if (error.empty()) error = oneLine(pq_.PQresultErrorMessage(r.get()));
                continue;
            }
            if (prepared) statements_[*prepared] = preparing[*prepared];
            if (answer == answers.size()) last = std::move(r);
        }
        pq_.PQexitPipelineMode(conn_);
        if (!error.empty()) throw Error(error);
        std::vector<Row> rows;
        int nRows = last ? pq_.PQntuples(last.get()) : 0, nCols = last ? pq_.PQnfields(last.get()) : 0;
        for (int r = 0; r < nRows; r++) {
            Row row;
            for (int c = 0; c < nCols; c++) row.push_back(cell(last.get(), r, c));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // Makes room for `adding` statements: a full cache starts over, unless
    // the transaction has failed (when every statement is refused anyway).
    void makeRoom(size_t adding)
    {
        if (statements_.size() + adding <= kStatementCacheSize || statements_.empty() ||
            pq_.PQtransactionStatus(conn_) == PQTRANS_INERROR)
            return;
        Result r(pq_.PQexecParams(conn_, "DEALLOCATE ALL", 0, nullptr, nullptr, nullptr, nullptr, 0));
        check(r.get());
        statements_.clear();
    }

    // The name `sql` is (or is to be) prepared under, and whether it already is.
    std::pair<std::string, bool> statementName(const std::string &sql)
    {
        if (auto it = statements_.find(sql); it != statements_.end()) return {it->second, true};
        return {"zavrun_" + std::to_string(nextStatement_++), false};
    }

    Value cell(const PGresult *result, int r, int c) const
    {
        if (pq_.PQgetisnull(result, r, c)) return std::monostate{};
        const char *text = pq_.PQgetvalue(result, r, c);
        switch (pq_.PQftype(result, c)) {
            case kInt2:
            case kInt4:
            case kInt8: return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
            case kFloat4:
            case kFloat8:
            case kNumeric: return std::strtod(text, nullptr);
            default: return std::string(text, static_cast<size_t>(pq_.PQgetlength(result, r, c)));
        }
    }

    const Libpq &pq_;
    PGconn *conn_ = nullptr;
    bool beginPending_ = false;
    std::map<std::string, std::string> statements_;  // text -> name of its prepared statement
    size_t nextStatement_ = 0;
};

}  // namespace

std::unique_ptr<Connection> openPostgres(const std::string &conninfo)
{
    return std::make_unique<PostgresConnection>(conninfo);
}

}  // namespace zavrun::sql
