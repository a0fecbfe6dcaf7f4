// The results store; see store.h.
#include "store.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace zavrun {

using sql::Row;
// A column's value, apart from zavrun::Value, a parameter's.
using Cell = sql::Value;

namespace {

// Every station opening a PostgreSQL store takes this advisory lock while
// it checks and migrates the schema.
constexpr int64_t kMigrationLockKey = 0x7A61767275;  // "zavru"

const char *const kSqlitePrefix = "sqlite:";

// The columns of each table, in the order rows are written.
const std::vector<std::string_view> kRunColumns = {
    "kind",      "station",       "started_at",      "host",           "revision",      "source", "board",  "seed",
    "faults",    "model_version", "pmt_base_serial", "flasher_serial", "board_time_s",  "replay", "n_pass", "n_fail",
    "n_skipped", "plan",          "plan_path",       "serial",         "operator_name", "link"};
constexpr sql::ColumnType kInt = sql::ColumnType::Int, kReal = sql::ColumnType::Real, kText = sql::ColumnType::Text;
const std::vector<sql::Column> kResultColumns = {
    {"run_id", kInt},        {"ordinal", kInt},  {"test", kText},       {"description", kText}, {"major_version", kInt},
    {"minor_version", kInt}, {"verdict", kText}, {"init_result", kInt}, {"wall_time_s", kReal}, {"board_time_s", kReal},
    {"error", kText},        {"replay", kText},  {"instance", kText},   {"overrides", kText}};
const std::vector<sql::Column> kValueColumns = {{"run_id", kInt},     {"result_ordinal", kInt}, {"ordinal", kInt},
                                                {"name", kText},      {"type", kText},          {"num_value", kInt},
                                                {"text_value", kText}};
const std::vector<sql::Column> kOutputColumns = {
    {"run_id", kInt}, {"result_ordinal", kInt}, {"ordinal", kInt},     {"name", kText},
    {"type", kText},  {"num_value", kInt},      {"text_value", kText}, {"elements", kText},
    {"unit", kText},  {"scale", kReal},         {"held", kInt}};
const std::vector<sql::Column> kLimitColumns = {{"run_id", kInt},  {"result_ordinal", kInt}, {"output_ordinal", kInt},
                                                {"ordinal", kInt}, {"limit_text", kText},    {"on_output", kInt},
                                                {"held", kInt},    {"by_verdict", kInt},     {"measured", kReal},
                                                {"margin", kReal}, {"detail", kText}};
const std::vector<sql::Column> kBoundColumns = {
    {"run_id", kInt}, {"result_ordinal", kInt}, {"output_ordinal", kInt}, {"limit_ordinal", kInt}, {"ordinal", kInt},
    {"op", kText},    {"bound", kReal},         {"margin", kReal}};

ParamType typeNamed(const std::string &text)
{
    if (std::optional<ParamType> t = paramTypeNamed(text)) return *t;
    throw sql::Error("a stored value has the unknown type \"" + text + "\"");
}

// Text as stored: bytes that are not UTF-8 (a test's own text output) are
// replaced by U+FFFD, as in the JSON records; PostgreSQL refuses them.
Cell text(const std::string &s)
{
    std::string out;
    std::string_view rest = s;
    for (size_t bad; (bad = invalidUtf8At(rest)) != std::string_view::npos; rest.remove_prefix(bad + 1))
        out.append(rest.substr(0, bad)).append("\xEF\xBF\xBD");
    return out.append(rest);
}

Cell optionalText(const std::optional<std::string> &s)
{
    return s ? text(*s) : Cell();
}

// "" (not given) as NULL.
Cell optionalText(const std::string &s)
{
    return s.empty() ? Cell() : text(s);
}

// A number of a limit: NULL when it is not a finite number, as in the records.
Cell number(std::optional<double> v)
{
    return v && std::isfinite(*v) ? Cell(*v) : Cell();
}

Cell held(zavlimits::Held h)
{
    return h == zavlimits::Held::Open ? Cell() : Cell(int64_t{h == zavlimits::Held::Yes});
}

std::optional<std::string> optionalTextOf(const Cell &v)
{
    return sql::isNull(v) ? std::nullopt : std::optional<std::string>(sql::asText(v));
}

// An instance's overrides as stored: a JSON object of input name to value
// text, in the test's table order.
std::string overridesJson(const PlanInstance &instance)
{
    Json o = Json::object();
    for (const auto &[name, value] : instance.overrides) o[name] = value;
    return o.dump();
}

PlanInstance instanceOf(const std::string &test, const std::string &name, const std::string &overrides)
{
    PlanInstance instance{name, test, {}, 0};
    Json stored = Json::parse(overrides);
    for (auto it = stored.begin(); it != stored.end(); ++it)
        instance.overrides.emplace_back(it.key(), it->get<std::string>());
    return instance;
}

std::optional<double> optionalNumberOf(const Cell &v)
{
    return sql::isNull(v) ? std::nullopt : std::optional<double>(sql::asDouble(v));
}

std::string elementsText(const std::vector<uint32_t> &a)
{
    std::string out = "[";
    for (size_t i = 0; i < a.size(); i++) out += (i ? "," : "") + std::to_string(a[i]);
    return out + "]";
}

std::vector<uint32_t> elementsOf(const std::string &text)
{
    std::vector<uint32_t> out;
    Json list = Json::parse(text, nullptr, false);
    if (!list.is_array()) throw sql::Error("a stored array is not a list of numbers");
    for (const Json &e : list) out.push_back(e.get<uint32_t>());
    return out;
}

template <typename... Cells>
void append(Row &row, Cells &&...cells)
{
    (row.emplace_back(std::forward<Cells>(cells)), ...);
}

// The value columns (type, num_value, text_value) of one input or output.
void appendValue(Row &row, const Value &v)
{
    row.emplace_back(std::string(paramTypeName(v.type)));
    switch (v.type) {
        case ParamType::Boolean: row.push_back(int64_t{v.flag}); break;
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong: row.push_back(v.number); break;
        default: row.push_back(Cell()); break;
    }
    row.push_back(v.type == ParamType::String ? optionalText(v.text) : Cell());
}

std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const auto &n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Where the password of a "scheme://user:password@host/db?params" URL
// lies: from past the user's ':' to the last '@' before the parameters, so
// that a password holding '@' (or '/') is taken whole. Empty when the URL
// has none.
struct PasswordSpan {
    size_t start = 0, end = 0;
};

PasswordSpan passwordIn(std::string_view url)
{
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    size_t user = scheme + 3;
    size_t at = url.substr(0, url.find('?')).rfind('@');
    if (at == std::string_view::npos || at < user) return {};
    size_t colon = url.find(':', user);
    if (colon == std::string_view::npos || colon > at) return {};
    return {colon + 1, at};
}

// "postgresql://user:secret@host/db?password=secret" shown as
// "postgresql://user:***@host/db?password=***".
std::string withoutPassword(std::string_view url)
{
    PasswordSpan p = passwordIn(url);
    std::string text(url);
    if (p.end > p.start) text.replace(p.start, p.end - p.start, "***");
    size_t query = text.find('?');
    for (size_t at = query; at != std::string::npos && at < text.size(); at = text.find('&', at + 1)) {
        if (text.compare(at + 1, 9, "password=") != 0) continue;
        size_t value = at + 10, end = std::min(text.find('&', value), text.size());
        text.replace(value, end - value, "***");
    }
    return text;
}

// The URL as libpq takes it: the characters of a password that would end
// it early ('@', '/', '?', '#') percent-encoded.
std::string connectionUri(std::string_view url)
{
    PasswordSpan p = passwordIn(url);
    std::string text(url.substr(0, p.start));
    for (size_t i = p.start; i < p.end; i++) {
        char c = url[i];
        const char *encoded = c == '@' ? "%40" : c == '/' ? "%2F" : c == '?' ? "%3F" : c == '#' ? "%23" : nullptr;
        if (encoded)
            text += encoded;
        else
            text += c;
    }
    return text + std::string(url.substr(p.end));
}

}  // namespace

StoreLocation parseStoreLocation(std::string_view url)
{
    if (url.empty()) throw BadInput("--db needs a database: sqlite:PATH, a file's path, or postgresql://...");
    StoreLocation loc;
    loc.shown = withoutPassword(url);
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
        loc.engine = sql::Engine::Postgres;
        loc.target = connectionUri(url);
        return loc;
    }
    std::string_view path = url;
    if (url.rfind(kSqlitePrefix, 0) == 0) {
        path = url.substr(std::string_view(kSqlitePrefix).size());
    } else {
        size_t colon = url.find(':');
        size_t slash = url.find('/');
        if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) && colon > 1)
            throw BadInput("--db " + printable(std::string(url)) +
                           ": unknown kind of database (sqlite:PATH, a file's path, or postgresql://...)");
    }
    if (path.empty()) throw BadInput("--db " + printable(std::string(url)) + ": no file named after sqlite:");
    loc.engine = sql::Engine::Sqlite;
    loc.target = std::string(path);
    return loc;
}

const std::vector<Migration> &storeMigrations()
{
    // Times are UTC text as in the records ("2025-01-31T12:00:00Z"), which
    // sorts as it reads on both engines. Seeds are decimal text: they run
    // to 2^64 - 1, beyond a signed 64-bit column. Every child row carries
    // its run's id, so a run is written with one statement per table.
    static const std::vector<Migration> migrations = {
        {1,
         "runs, test results, inputs, outputs, limits and their bounds",
         {
             "CREATE TABLE runs ("
             " id {id},"
             " kind TEXT NOT NULL,"
             " started_at TEXT NOT NULL,"
             " station TEXT NOT NULL,"
             " host TEXT NOT NULL,"
             " revision TEXT NOT NULL,"
             " source TEXT NOT NULL,"
             " board TEXT,"
             " seed TEXT,"
             " faults TEXT,"
             " model_version TEXT,"
             " pmt_base_serial TEXT,"
             " flasher_serial TEXT,"
             " board_time_s DOUBLE PRECISION,"
             " replay TEXT NOT NULL,"
             " n_pass INTEGER NOT NULL,"
             " n_fail INTEGER NOT NULL,"
             " n_skipped INTEGER NOT NULL)",
             "CREATE INDEX runs_started_at ON runs (started_at)",
             "CREATE INDEX runs_pmt_base_serial ON runs (pmt_base_serial)",
             "CREATE INDEX runs_flasher_serial ON runs (flasher_serial)",
             "CREATE TABLE results ("
             " run_id BIGINT NOT NULL REFERENCES runs (id),"
             " ordinal INTEGER NOT NULL,"
             " test TEXT NOT NULL,"
             " description TEXT NOT NULL,"
             " major_version INTEGER NOT NULL,"
             " minor_version INTEGER NOT NULL,"
             " verdict TEXT NOT NULL,"
             " init_result INTEGER NOT NULL,"
             " wall_time_s DOUBLE PRECISION NOT NULL,"
             " board_time_s DOUBLE PRECISION,"
             " error TEXT,"
             " replay TEXT NOT NULL,"
             " PRIMARY KEY (run_id, ordinal))",
             "CREATE INDEX results_test ON results (test)",
             "CREATE TABLE inputs ("
             " run_id BIGINT NOT NULL,"
             " result_ordinal INTEGER NOT NULL,"
             " ordinal INTEGER NOT NULL,"
             " name TEXT NOT NULL,"
             " type TEXT NOT NULL,"
             " num_value BIGINT,"
             " text_value TEXT,"
             " PRIMARY KEY (run_id, result_ordinal, ordinal),"
             " FOREIGN KEY (run_id, result_ordinal) REFERENCES results (run_id, ordinal))",
             "CREATE TABLE outputs ("
             " run_id BIGINT NOT NULL,"
             " result_ordinal INTEGER NOT NULL,"
             " ordinal INTEGER NOT NULL,"
             " name TEXT NOT NULL,"
             " type TEXT NOT NULL,"
             " num_value BIGINT,"
             " text_value TEXT,"
             " elements TEXT,"
             " unit TEXT,"
             " scale DOUBLE PRECISION NOT NULL,"
             " held INTEGER,"
             " PRIMARY KEY (run_id, result_ordinal, ordinal),"
             " FOREIGN KEY (run_id, result_ordinal) REFERENCES results (run_id, ordinal))",
             "CREATE TABLE limits ("
             " run_id BIGINT NOT NULL,"
             " result_ordinal INTEGER NOT NULL,"
             " output_ordinal INTEGER NOT NULL,"
             " ordinal INTEGER NOT NULL,"
             " limit_text TEXT NOT NULL,"
             " on_output INTEGER NOT NULL,"
             " held INTEGER,"
             " by_verdict INTEGER NOT NULL,"
             " measured DOUBLE PRECISION,"
             " margin DOUBLE PRECISION,"
             " detail TEXT,"
             " PRIMARY KEY (run_id, result_ordinal, output_ordinal, ordinal),"
             " FOREIGN KEY (run_id, result_ordinal, output_ordinal)"
             " REFERENCES outputs (run_id, result_ordinal, ordinal))",
             "CREATE TABLE bounds ("
             " run_id BIGINT NOT NULL,"
             " result_ordinal INTEGER NOT NULL,"
             " output_ordinal INTEGER NOT NULL,"
             " limit_ordinal INTEGER NOT NULL,"
             " ordinal INTEGER NOT NULL,"
             " op TEXT NOT NULL,"
             " bound DOUBLE PRECISION,"
             " margin DOUBLE PRECISION,"
             " PRIMARY KEY (run_id, result_ordinal, output_ordinal, limit_ordinal, ordinal),"
             " FOREIGN KEY (run_id, result_ordinal, output_ordinal, limit_ordinal)"
             " REFERENCES limits (run_id, result_ordinal, output_ordinal, ordinal))",
         }},
        // A suite run from a plan file names the plan, and each result its
        // instance with the overrides (a JSON object of input name to value
        // text); all NULL for the default plan and for single runs.
        {2,
         "plan instances: the plan a suite ran, each result's instance and overrides",
         {
             "ALTER TABLE runs ADD COLUMN plan TEXT",
             "ALTER TABLE runs ADD COLUMN plan_path TEXT",
             "ALTER TABLE results ADD COLUMN instance TEXT",
             "ALTER TABLE results ADD COLUMN overrides TEXT",
         }},
        {3,
         "shard_items: the results of a sharded command's items, by job",
         {
             "CREATE TABLE shard_items ("
             " job TEXT NOT NULL,"
             " item INTEGER NOT NULL,"
             " shard TEXT NOT NULL,"
             " result TEXT NOT NULL,"
             " PRIMARY KEY (job, item))",
         }},
        // Runs stored before it have NULL in each: no main board serial,
        // operator or link was recorded.
        {4,
         "the main board's serial, the operator and the link of a run",
         {
             "ALTER TABLE runs ADD COLUMN serial TEXT",
             "ALTER TABLE runs ADD COLUMN operator_name TEXT",
             "ALTER TABLE runs ADD COLUMN link TEXT",
             "CREATE INDEX runs_serial ON runs (serial)",
         }},
    };
    return migrations;
}

int migrate(sql::Connection &db, const std::vector<Migration> &migrations)
{
    int newest = migrations.empty() ? 0 : migrations.back().version;
    auto tooNew = [&](int current) {
        return sql::Error("its schema is version " + std::to_string(current) + ", newer than this zavrun knows (" +
                          std::to_string(newest) + "): use a newer zavrun");
    };
    auto version = [&] {
        std::vector<Row> rows = db.query("SELECT max(version) FROM schema_migrations");
        return rows.empty() || sql::isNull(rows[0][0]) ? 0 : static_cast<int>(sql::asInt(rows[0][0]));
    };
    // A store already up to date is only read: opening it takes no write
    // lock (SQLite would wait for every reader of the file to finish).
    try {
        int current = version();
        if (current > newest) throw tooNew(current);
        if (current == newest) return current;
    } catch (const sql::Error &) {
        // No schema yet (or an error the locked attempt below reports).
    }
    bool postgres = db.engine() == sql::Engine::Postgres;
    std::string id = postgres ? "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY";
    sql::Transaction t(db);
    if (postgres) db.query("SELECT pg_advisory_xact_lock($1)", {kMigrationLockKey});
    db.query(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at TEXT NOT NULL)");
    int current = version();
    if (current > newest) throw tooNew(current);
    for (const Migration &m : migrations) {
        if (m.version <= current) continue;
        for (const char *statement : m.statements) {
            std::string text = statement;
            for (size_t at; (at = text.find("{id}")) != std::string::npos;) text.replace(at, 4, id);
            db.query(text);
        }
        db.query(
            "INSERT INTO schema_migrations (version, description, applied_at)"
            " VALUES ($1, $2, CAST(CURRENT_TIMESTAMP AS TEXT))",
            {int64_t{m.version}, text(m.description)});
        current = m.version;
    }
    t.commit();
    return current;
}

std::unique_ptr<ResultStore> ResultStore::open(const StoreLocation &location, bool create)
{
    try {
        std::unique_ptr<sql::Connection> db = location.engine == sql::Engine::Postgres
                                                  ? sql::openPostgres(location.target)
                                                  : sql::openSqlite(location.target, create);
        migrate(*db, storeMigrations());
        return std::make_unique<ResultStore>(std::move(db));
    } catch (const sql::Error &e) {
        throw BadInput("cannot open the results database " + printable(location.shown) + ": " + e.what());
    }
}

void ResultStore::checkWritable(const StoreLocation &location)
{
    try {
        sql::Transaction t(*db_);
        db_->query("INSERT INTO runs SELECT * FROM runs WHERE 1 = 0");
    } catch (const sql::Error &e) {
        throw BadInput("cannot write the results database " + printable(location.shown) + ": " + e.what());
    }
}

struct ResultStore::RunHeader {
    const char *kind;
    const std::string &station;
    const Provenance &provenance;
    const BoardContext *board;  // null for a test that drives no board
    double boardSeconds;
    const std::string &replay;
    const Plan *plan;  // the plan file a suite ran; null for the default plan and single runs
};

int64_t ResultStore::saveRun(const Record &record, const std::string &station)
{
    return save({"run", station, record.provenance, record.board ? &*record.board : nullptr, record.boardSeconds,
                 record.replay, nullptr},
                {&record});
}

int64_t ResultStore::saveSuite(const SuiteReport &suite, const std::string &station)
{
    std::vector<const Record *> records;
    for (const Record &r : suite.records) records.push_back(&r);
    return save({"suite", station, suite.provenance, &suite.board, suite.boardSeconds, suite.replay,
                 suite.plan ? &*suite.plan : nullptr},
                records);
}

int64_t ResultStore::save(const RunHeader &h, const std::vector<const Record *> &records)
{
    Counts counts;
    for (const Record *r : records) {
        counts.pass += r->result.verdict == Verdict::Pass;
        counts.fail += r->result.verdict == Verdict::Fail;
        counts.skipped += r->result.verdict == Verdict::Skipped;
    }
    const BoardContext *b = h.board;
    Row run = {text(h.kind),
               text(h.station),
               text(h.provenance.time),
               text(h.provenance.host),
               text(h.provenance.revision),
               text(b ? "virtual" : "host"),
               b ? text(b->board) : Cell(),
               b ? text(std::to_string(b->seed)) : Cell(),
               b ? text(joined(b->faults)) : Cell(),
               b ? text(b->modelVersion) : Cell(),
               b ? text(b->baseSerial) : Cell(),
               b ? text(b->flasherSerial) : Cell(),
               b ? Cell(h.boardSeconds) : Cell(),
               text(h.replay),
               int64_t{counts.pass},
               int64_t{counts.fail},
               int64_t{counts.skipped},
               h.plan ? text(h.plan->name) : Cell(),
               h.plan ? text(h.plan->path) : Cell(),
               optionalText(h.provenance.serial),
               optionalText(h.provenance.operatorName),
               optionalText(h.provenance.link)};

    std::vector<Row> results, inputs, outputs, limits, bounds;
    for (size_t ri = 0; ri < records.size(); ri++) {
        const Record &rec = *records[ri];
        const RunResult &r = rec.result;
        auto key = [&](std::initializer_list<size_t> ordinals) {
            Row row;
            append(row, int64_t{0}, static_cast<int64_t>(ri));
            for (size_t o : ordinals) row.emplace_back(static_cast<int64_t>(o));
            return row;
        };
        Row result = key({});
        append(result, text(r.test), text(r.description), int64_t{r.majorVersion}, int64_t{r.minorVersion},
               text(verdictText(r.verdict)), int64_t{r.initResult}, r.wallSeconds,
               rec.board ? Cell(rec.boardSeconds) : Cell(), optionalText(r.error), text(rec.replay),
               rec.instance ? text(rec.instance->name) : Cell(),
               rec.instance ? text(overridesJson(*rec.instance)) : Cell());
        results.push_back(std::move(result));
        for (size_t i = 0; i < r.inputs.size(); i++) {
            Row row = key({i});
            row.push_back(text(r.inputs[i].name));
            appendValue(row, r.inputs[i].value);
            inputs.push_back(std::move(row));
        }
        for (size_t o = 0; o < r.outputs.size(); o++) {
            const NamedValue &nv = r.outputs[o];
            const Measurement *m = o < rec.measurements.size() ? &rec.measurements[o] : nullptr;
            Row row = key({o});
            row.push_back(text(nv.name));
            appendValue(row, nv.value);
            row.push_back(nv.value.type == ParamType::UnsignedIntArray ? text(elementsText(nv.value.array)) : Cell());
            row.push_back(m && m->unit ? text(m->unit->unit) : Cell());
            row.push_back(m && m->unit ? m->unit->scale : 1.0);
            row.push_back(m ? held(m->held) : Cell(int64_t{1}));
            outputs.push_back(std::move(row));
            if (!m) continue;
            std::vector<const zavlimits::Limit *> declared =
                rec.report ? rec.report->limitsOf(nv.name) : std::vector<const zavlimits::Limit *>{};
            for (size_t l = 0; l < m->limits.size(); l++) {
                const LimitResult &lr = m->limits[l];
                Row lrow = key({o, l});
                append(lrow, text(lr.text), int64_t{lr.onOutput}, held(lr.held), int64_t{lr.byVerdict},
                       number(lr.outcome.measured), number(lr.outcome.margin),
                       lr.outcome.detail.empty() ? Cell() : text(lr.outcome.detail));
                limits.push_back(std::move(lrow));
                const zavlimits::Limit *limit = l < declared.size() ? declared[l] : nullptr;
                for (size_t c = 0; c < lr.outcome.bounds.size(); c++) {
                    Row brow = key({o, l, c});
                    brow.push_back(
                        text(limit && c < limit->checks.size() ? zavlimits::opText(limit->checks[c].op) : "?"));
                    brow.push_back(number(lr.outcome.bounds[c]));
                    brow.push_back(number(c < lr.outcome.margins.size() ? std::optional<double>(lr.outcome.margins[c])
                                                                        : std::nullopt));
                    bounds.push_back(std::move(brow));
                }
            }
        }
    }

    sql::Transaction t(*db_);
    std::string columns, params;
    for (size_t i = 0; i < kRunColumns.size(); i++) {
        columns += (i ? ", " : "") + std::string(kRunColumns[i]);
        params += (i ? ", $" : "$") + std::to_string(i + 1);
    }
    int64_t id = sql::asInt(
        db_->query("INSERT INTO runs (" + columns + ") VALUES (" + params + ") RETURNING id", run).at(0).at(0));
    for (std::vector<Row> *rows : {&results, &inputs, &outputs, &limits, &bounds})
        for (Row &row : *rows) row[0] = id;
    // Parents before children: each table's foreign keys are checked as its
    // rows go in. COMMIT follows on its own: a zavrun killed while the rows
    // wait for a lock leaves nothing.
    std::vector<sql::Statement> batch;
    db_->appendInserts(batch, "results", kResultColumns, results);
    db_->appendInserts(batch, "inputs", kValueColumns, inputs);
    db_->appendInserts(batch, "outputs", kOutputColumns, outputs);
    db_->appendInserts(batch, "limits", kLimitColumns, limits);
    db_->appendInserts(batch, "bounds", kBoundColumns, bounds);
    db_->execute(batch);
    t.commit();
    return id;
}

StoredRun ResultStore::loadRun(int64_t id)
{
    std::vector<Row> runs = db_->query(
        "SELECT kind, station, started_at, host, revision, board, seed, faults, model_version, pmt_base_serial,"
        " flasher_serial, board_time_s, replay, serial, operator_name, link FROM runs WHERE id = $1",
        {id});
    if (runs.empty()) throw BadInput("no run " + std::to_string(id) + " in the results database");
    const Row &h = runs[0];
    StoredRun run;
    run.id = id;
    run.kind = sql::asText(h[0]);
    run.station = sql::asText(h[1]);
    run.provenance = {sql::asText(h[2]),
                      sql::asText(h[3]),
                      sql::asText(h[4]),
                      optionalTextOf(h[13]).value_or(""),
                      optionalTextOf(h[14]).value_or(""),
                      optionalTextOf(h[15]).value_or("")};
    if (!sql::isNull(h[5])) {
        run.board = BoardContext{sql::asText(h[5]),        std::stoull(sql::asText(h[6])),
                                 split(sql::asText(h[7])), sql::asText(h[8]),
                                 sql::asText(h[9]),        sql::asText(h[10])};
        run.boardSeconds = sql::asDouble(h[11]);
    }
    run.replay = sql::asText(h[12]);

    for (const Row &row :
         db_->query("SELECT test, description, major_version, minor_version, verdict, init_result, wall_time_s,"
                    " board_time_s, error, replay, instance, overrides FROM results WHERE run_id = $1 ORDER BY ordinal",
                    {id})) {
        Record rec;
        RunResult &r = rec.result;
        r.test = sql::asText(row[0]);
        r.description = sql::asText(row[1]);
        r.majorVersion = static_cast<int32_t>(sql::asInt(row[2]));
        r.minorVersion = static_cast<int32_t>(sql::asInt(row[3]));
        std::string verdict = sql::asText(row[4]);
        r.verdict = verdict == "pass" ? Verdict::Pass : verdict == "fail" ? Verdict::Fail : Verdict::Skipped;
        r.initResult = sql::asInt(row[5]) != 0;
        r.wallSeconds = sql::asDouble(row[6]);
        rec.board = run.board;
        rec.boardSeconds = sql::isNull(row[7]) ? 0 : sql::asDouble(row[7]);
        r.error = optionalTextOf(row[8]);
        rec.replay = sql::asText(row[9]);
        if (!sql::isNull(row[10])) rec.instance = instanceOf(r.test, sql::asText(row[10]), sql::asText(row[11]));
        rec.provenance = run.provenance;
        run.records.push_back(std::move(rec));
    }
    auto recordAt = [&](const Cell &ordinal) -> Record & { return run.records.at(sql::asInt(ordinal)); };
    for (const Row &row : db_->query("SELECT result_ordinal, name, type, num_value, text_value FROM inputs"
                                     " WHERE run_id = $1 ORDER BY result_ordinal, ordinal",
                                     {id}))
        recordAt(row[0]).result.inputs.push_back({sql::asText(row[1]), storedValue(row, 2, false)});
    for (const Row &row :
         db_->query("SELECT result_ordinal, name, type, num_value, text_value, elements, unit, scale, held"
                    " FROM outputs WHERE run_id = $1 ORDER BY result_ordinal, ordinal",
                    {id})) {
        Record &rec = recordAt(row[0]);
        NamedValue nv{sql::asText(row[1]), storedValue(row, 2, true)};
        Measurement m{nv.name};
        if (!sql::isNull(row[6])) m.unit = zavlimits::Unit{nv.name, sql::asText(row[6]), sql::asDouble(row[7])};
        m.held = storedHeld(row[8]);
        rec.result.outputs.push_back(std::move(nv));
        rec.measurements.push_back(std::move(m));
    }
    for (const Row &row : db_->query(
             "SELECT result_ordinal, output_ordinal, limit_text, on_output, held, by_verdict, measured, margin, detail"
             " FROM limits WHERE run_id = $1 ORDER BY result_ordinal, output_ordinal, ordinal",
             {id})) {
        recordAt(row[0]).measurements.at(sql::asInt(row[1])).limits.push_back(storedLimit(row, 2));
    }
    for (const Row &row :
         db_->query("SELECT result_ordinal, output_ordinal, limit_ordinal, bound, margin FROM bounds"
                    " WHERE run_id = $1 ORDER BY result_ordinal, output_ordinal, limit_ordinal, ordinal",
                    {id})) {
        zavlimits::Outcome &o =
            recordAt(row[0]).measurements.at(sql::asInt(row[1])).limits.at(sql::asInt(row[2])).outcome;
        o.bounds.push_back(optionalNumberOf(row[3]).value_or(std::nan("")));
        o.margins.push_back(optionalNumberOf(row[4]).value_or(std::nan("")));
    }
    return run;
}

std::string serialsText(const std::string &base, const std::string &flasher)
{
    return (base.empty() ? "-" : base) + "/" + (flasher.empty() ? "-" : flasher);
}

Value storedValue(const Row &row, size_t first, bool elements)
{
    Value v{typeNamed(sql::asText(row[first]))};
    const Cell &num = row[first + 1];
    switch (v.type) {
        case ParamType::Boolean: v.flag = sql::asInt(num) != 0; break;
        case ParamType::UnsignedInt:
        case ParamType::UnsignedLong: v.number = sql::asInt(num); break;
        case ParamType::String: v.text = optionalTextOf(row[first + 2]); break;
        case ParamType::UnsignedIntArray:
            if (elements && !sql::isNull(row[first + 3])) v.array = elementsOf(sql::asText(row[first + 3]));
            break;
    }
    return v;
}

LimitResult storedLimit(const Row &row, size_t first)
{
    LimitResult l{sql::asText(row[first]), "", sql::asInt(row[first + 1]) != 0};
    l.held = storedHeld(row[first + 2]);
    l.byVerdict = sql::asInt(row[first + 3]) != 0;
    l.outcome.held = l.byVerdict ? zavlimits::Held::Open : l.held;
    l.outcome.measured = optionalNumberOf(row[first + 4]);
    l.outcome.margin = optionalNumberOf(row[first + 5]);
    l.outcome.detail = optionalTextOf(row[first + 6]).value_or("");
    return l;
}

zavlimits::Held storedHeld(const Cell &held)
{
    if (sql::isNull(held)) return zavlimits::Held::Open;
    return sql::asInt(held) ? zavlimits::Held::Yes : zavlimits::Held::No;
}

}  // namespace zavrun
