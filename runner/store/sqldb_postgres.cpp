// The PostgreSQL engine of the results store, through libpq; see sqldb.h.
#include "sqldb.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>

namespace zavrun::sql {

namespace {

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

// The text libpq sends for a parameter; a double keeps every digit.
std::string paramText(const Value &v)
{
    if (const int64_t *i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (const double *d = std::get_if<double>(&v)) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", *d);
        return text;
    }
    if (const std::string *s = std::get_if<std::string>(&v)) return *s;
    return "";
}

struct ResultDeleter {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresConnection : public Connection {
public:
    explicit PostgresConnection(const std::string &conninfo)
    {
        // The connection text is expanded (a URI or keywords); the timeout
        // and the program's name are added to it.
        const char *keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
        const char *values[] = {conninfo.c_str(), kConnectTimeoutSeconds, "zavrun", nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (conn_ == nullptr) throw Error("out of memory");
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string reason = oneLine(PQerrorMessage(conn_));
            PQfinish(conn_);
            throw Error(reason);
        }
        // Notices ("relation already exists, skipping") are not for the operator.
        PQsetNoticeProcessor(
            conn_, [](void *, const char *) {}, nullptr);
    }

    ~PostgresConnection() override { PQfinish(conn_); }

    Engine engine() const override { return Engine::Postgres; }

    std::vector<Row> query(std::string_view sql, const std::vector<Value> &params) override
    {
        std::vector<std::string> texts;
        texts.reserve(params.size());
        std::vector<const char *> values;
        for (const Value &v : params) {
            texts.push_back(paramText(v));
            values.push_back(isNull(v) ? nullptr : texts.back().c_str());
        }
        Result result(PQexecParams(conn_, std::string(sql).c_str(), static_cast<int>(params.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0));
        ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw Error(oneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_)));
        std::vector<Row> rows;
        int nRows = PQntuples(result.get()), nCols = PQnfields(result.get());
        for (int r = 0; r < nRows; r++) {
            Row row;
            for (int c = 0; c < nCols; c++) row.push_back(cell(result.get(), r, c));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void begin() override { query("BEGIN", {}); }

private:
    static Value cell(const PGresult *result, int r, int c)
    {
        if (PQgetisnull(result, r, c)) return std::monostate{};
        const char *text = PQgetvalue(result, r, c);
        switch (PQftype(result, c)) {
            case kInt2:
            case kInt4:
            case kInt8: return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
            case kFloat4:
            case kFloat8:
            case kNumeric: return std::strtod(text, nullptr);
            default: return std::string(text, static_cast<size_t>(PQgetlength(result, r, c)));
        }
    }

    PGconn *conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Connection> openPostgres(const std::string &conninfo)
{
    return std::make_unique<PostgresConnection>(conninfo);
}

}  // namespace zavrun::sql
