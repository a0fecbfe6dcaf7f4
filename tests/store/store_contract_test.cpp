// The results store against each engine, the same cases on both: its
// schema and migrations, a run written and read back whole, text that
// tries to be SQL, a refused write that leaves nothing, two stations
// writing at once, and the queries over what was stored.
#include "history.h"
#include "margins.h"
#include "store.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace zavrun;
using storetest::EngineTest;

namespace {

// The board is wholly described by the seed and the list of fault names, so tests that need
// different boards change just these. Leaving out the faults passes an empty list. The faults are
// taken by value and moved into the board options.
SuiteReport suiteOn(uint64_t seed, std::vector<std::string> faults = {})
{
    return runSuite(BoardOptions{"sim", seed, std::move(faults)}, defaultPlan());
}

// Each call opens a separate store on the same scratch database, owned by the caller. The first
// call on a fresh database brings its schema up to date, which is why tests that look at the
// tables open a store first.
std::unique_ptr<ResultStore> openStore(const storetest::ScratchDb &db)
{
    return ResultStore::open(parseStoreLocation(db.url()), true);
}

// A run of a test that drives no board, built by hand to carry text a
// query could mistake for SQL, bytes that are not UTF-8, and a null text.
Record handMadeRecord()
{
    Record r;
    r.result.test = "ZavSample";
    r.result.description = "it's \"quoted\"";
    r.result.majorVersion = 1;
    // The value's fields are filled by position: type, flag, number, text, then array, so a string
    // has to pass a false and a 0 before its text. The second input puts -5000 in an unsigned
    // parameter, and the test expects that sign to come back.
    r.result.inputs = {{"Para1", {ParamType::String, false, 0, std::string("'); DROP TABLE runs; --")}},
                       {"Para3", {ParamType::UnsignedInt, false, -5000}},
                       {"Para5", {ParamType::Boolean, true}}};
    // The literal with the lone 0xff byte is split because a hex escape takes every hex digit
    // after it, and "\xffc" would swallow the c. Para7 has no text and Para8 an empty one, and the
    // two must stay distinct after a round trip. The array holds 4294967295, the largest 32-bit
    // unsigned number, which a signed 32-bit column could not hold.
    r.result.outputs = {{"Para6",
                         {ParamType::String, false, 0,
                          std::string("ab\xff"
                                      "c")}},
                        {"Para7", {ParamType::String, false, 0, std::nullopt}},
                        {"Para8", {ParamType::String, false, 0, std::string("")}},
                        {"Para9", {ParamType::UnsignedIntArray, false, 0, std::nullopt, {0, 4294967295u, 7}}}};
    r.result.initResult = true;
    r.result.verdict = Verdict::Pass;
    r.result.error = "holder says \\ and %s";
    r.provenance = {"2025-01-31T12:00:00Z", "host'1", "rev"};
    r.replay = "zavrun run ZavSample 'Para1='\\''); DROP TABLE runs; --'";
    // Each output gets a measurement carrying its name and no limits, in the order of the outputs.
    for (const NamedValue &nv : r.result.outputs) r.measurements.push_back({nv.name});
    return r;
}

// The engine's own way of refusing every row written into `bounds`.
void refuseBounds(sql::Connection &db)
{
    // SQLite lets a trigger hold its statements inline, while PostgreSQL needs a function to exist
    // first, so the two engines take separate paths. In both, the insert itself fails with an
    // error, as a real refusal would.
    if (db.engine() == sql::Engine::Sqlite) {
        db.query("CREATE TRIGGER refuse BEFORE INSERT ON bounds BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
        return;
    }
    db.query(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused by test'; "
        "END $$");
    db.query("CREATE TRIGGER refuse BEFORE INSERT ON bounds FOR EACH ROW EXECUTE FUNCTION refuse()");
}

// The fixture adds nothing to its base and gives the cases below a suite name of their own. The
// base supplies the scratch database through db(), and GetParam() gives the engine under test.
class StoreContract : public EngineTest {};

}  // namespace

TEST_P(StoreContract, MigratesOnOpenOnceAndRefusesANewerSchema)
{
    // The first open creates the schema and the second must find nothing to do. Had the second
    // applied the migrations again, the version rows counted below would outnumber the known
    // migrations.
    openStore(db());
    openStore(db());
    auto conn = db().connect();
    std::vector<sql::Row> rows = conn->query("SELECT version FROM schema_migrations ORDER BY version");
    ASSERT_EQ(rows.size(), storeMigrations().size());
    EXPECT_EQ(sql::asInt(rows.back()[0]), storeMigrations().back().version);
    EXPECT_EQ(db().count("runs"), 0);

    // Version 99 stands above the last known migration, as if a later program had already upgraded
    // this database. An open must then refuse rather than write to tables it does not know.
    conn->query("INSERT INTO schema_migrations (version, description, applied_at) VALUES (99, 'future', 'now')");
    try {
        openStore(db());
        FAIL() << "a newer schema was opened";
    } catch (const BadInput &e) {
        EXPECT_NE(std::string(e.what()).find("schema is version 99, newer than this zavrun knows"), std::string::npos)
            << e.what();
    }
}

TEST_P(StoreContract, MigrationsApplyInOrderAndAFailedOneLeavesTheSchemaAsItWas)
{
    auto conn = db().connect();
    // These migrations are made up for the test and run straight on a connection, with no store
    // opened, so the store's own list plays no part in the versions seen here.
    const std::vector<Migration> one = {{1, "a", {"CREATE TABLE a (x INTEGER)"}}};
    std::vector<Migration> three = one;
    three.push_back({2, "b", {"CREATE TABLE b (x INTEGER)"}});
    // The broken migration starts with a valid statement, so the failure comes after table c has
    // been created and there is something to undo.
    three.push_back({3, "broken", {"CREATE TABLE c (x INTEGER)", "THIS IS NOT SQL"}});
    // The return value is the schema's version, not the number of migrations applied: the same
    // call gives 1 again further down, when there is nothing left to apply, and the last one gives
    // 2 after applying just the second.
    EXPECT_EQ(migrate(*conn, one), 1);
    EXPECT_THROW(migrate(*conn, three), sql::Error);
    EXPECT_EQ(migrate(*conn, one), 1);
    EXPECT_THROW(conn->query("SELECT x FROM b"), sql::Error);  // 2 went with 3
    // Without the broken migration the list is versions 1 and 2. Creating table b succeeds here
    // because the failed attempt left no b behind.
    three.pop_back();
    EXPECT_EQ(migrate(*conn, three), 2);
    EXPECT_NO_THROW(conn->query("SELECT x FROM b"));
}

// A store migrated as far as plan instances (version 2) goes on to the
// shards' items and the main board's serial, the operator and the link
// when it is opened.
TEST_P(StoreContract, AStoreWithPlanInstancesMigratesOnToTheSerialAndOperator)
{
    auto conn = db().connect();
    const std::vector<Migration> &all = storeMigrations();
    // The count is pinned on purpose to the known versions, so adding a migration means revising
    // this test along with the checks for version 4 below.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].version, 2);
    // Calling migrate with the first two entries stops the schema at version 2, a state that
    // opening a store would pass straight through. The missing serial column then proves the
    // starting point before the open moves it on.
    EXPECT_EQ(migrate(*conn, {all[0], all[1]}), 2);
    EXPECT_NO_THROW(conn->query("SELECT plan, plan_path FROM runs"));
    EXPECT_THROW(conn->query("SELECT serial FROM runs"), sql::Error);
    openStore(db());
    std::vector<sql::Row> rows = conn->query("SELECT version FROM schema_migrations ORDER BY version");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(sql::asInt(rows.back()[0]), 4);
    EXPECT_NO_THROW(conn->query("SELECT plan, serial, operator_name, link FROM runs"));
    EXPECT_NO_THROW(conn->query("SELECT job, item FROM shard_items"));
}

TEST_P(StoreContract, ASuiteReadsBackAsItsRecordsSayBitForBit)
{
    SuiteReport suite = suiteOn(3, {"atwd_a_ch0_noisy"});
    auto store = openStore(db());
    int64_t id = store->saveSuite(suite, "line 2");
    StoredRun run = store->loadRun(id);

    EXPECT_EQ(run.kind, "suite");
    EXPECT_EQ(run.station, "line 2");
    EXPECT_EQ(run.replay, suite.replay);
    // The board is optional, so this stops the test before the lines below dereference it.
    ASSERT_TRUE(run.board);
    EXPECT_EQ(boardText(*run.board), boardText(suite.board));
    EXPECT_EQ(run.board->baseSerial, suite.board.baseSerial);
    EXPECT_EQ(run.board->flasherSerial, suite.board.flasherSerial);
    EXPECT_EQ(run.boardSeconds, suite.boardSeconds);
    ASSERT_EQ(run.records.size(), suite.records.size());
    // The size check above is an ASSERT, so indexing both lists with one counter stays in range.
    for (size_t i = 0; i < suite.records.size(); i++) {
        const Record &want = suite.records[i];
        const Record &got = run.records[i];
        SCOPED_TRACE(want.result.test);
        EXPECT_EQ(recordJson(got), recordJson(want));
        // Bounds and margins are compared directly as well as through the JSON, with exact
        // equality and no tolerance, so a double that lost its last bit on the way through the
        // database would show. Using at() on the loaded side turns a missing measurement or limit
        // into an exception instead of a read past the end.
        for (size_t m = 0; m < want.measurements.size(); m++)
            for (size_t l = 0; l < want.measurements[m].limits.size(); l++) {
                const zavlimits::Outcome &a = want.measurements[m].limits[l].outcome;
                const zavlimits::Outcome &b = got.measurements.at(m).limits.at(l).outcome;
                EXPECT_EQ(b.bounds, a.bounds);
                EXPECT_EQ(b.margins, a.margins);
            }
    }
}

// A plan's suite keeps each result's instance and overrides.
TEST_P(StoreContract, APlansSuiteReadsBackWithItsInstances)
{
    // The first instance has a name different from its test and carries an override, while the
    // second shares its test's name and has none. A store that kept just the test's name would
    // lose "floor.b".
    Plan plan{"two",
              "plans/two.toml",
              "",
              {{"floor.b", "wave_floor", {{"atwd_chip_a_or_b", "0"}}, 3}, {"wave_rest", "wave_rest", {}, 7}}};
    SuiteReport suite = runSuite(BoardOptions{"sim", 3, {}}, plan);
    auto store = openStore(db());
    StoredRun run = store->loadRun(store->saveSuite(suite, "line 2"));
    ASSERT_EQ(run.records.size(), 2u);
    // The instance is optional too, and a lost one must end the test here rather than be
    // dereferenced.
    ASSERT_TRUE(run.records[0].instance);
    EXPECT_EQ(run.records[0].instance->name, "floor.b");
    EXPECT_EQ(run.records[0].instance->overrides, plan.instances[0].overrides);
    for (size_t i = 0; i < 2; i++) EXPECT_EQ(recordJson(run.records[i]), recordJson(suite.records[i]));
}

TEST_P(StoreContract, TextIsStoredAsGivenNeverReadAsSql)
{
    Record r = handMadeRecord();
    auto store = openStore(db());
    // The station name also tries to be SQL, so both the argument and the record's fields are
    // covered. If either text were spliced into a statement, the runs table would be emptied or
    // dropped and the count at the end would not be 1.
    StoredRun run = store->loadRun(store->saveRun(r, "station'; DELETE FROM runs; --"));
    EXPECT_EQ(run.station, "station'; DELETE FROM runs; --");
    // The hand-made record came from no board, and the loaded run must say so instead of offering
    // an empty board.
    EXPECT_FALSE(run.board);
    ASSERT_EQ(run.records.size(), 1u);
    const RunResult &got = run.records[0].result;
    EXPECT_EQ(got.description, r.result.description);
    EXPECT_EQ(*got.inputs[0].value.text, "'); DROP TABLE runs; --");
    EXPECT_EQ(got.inputs[1].value.number, -5000);
    EXPECT_TRUE(got.inputs[2].value.flag);
    // The invalid byte 0xff comes back as the three bytes EF BF BD, the UTF-8 form of the
    // replacement character U+FFFD, with the text on both sides kept. The literal is split for the
    // same reason as in the record: "\xBDc" would read as one escape.
    EXPECT_EQ(*got.outputs[0].value.text,
              "ab\xEF\xBF\xBD"
              "c");  // as the JSON records replace it
    // Null and empty text are checked side by side, since storing one as the other would pass a
    // looser test.
    EXPECT_FALSE(got.outputs[1].value.text.has_value());
    EXPECT_EQ(*got.outputs[2].value.text, "");
    EXPECT_EQ(got.outputs[3].value.array, r.result.outputs[3].value.array);
    EXPECT_EQ(*got.error, *r.result.error);
    EXPECT_EQ(run.records[0].replay, r.replay);
    EXPECT_EQ(db().count("runs"), 1);
}

TEST_P(StoreContract, ARefusedWriteLeavesNoPartOfTheRun)
{
    SuiteReport suite = suiteOn(1);
    auto store = openStore(db());
    // The store has to be open already, because the trigger needs the bounds table that the
    // migrations create. It goes in through a second connection, and the schema change applies to
    // the store's connection as well.
    refuseBounds(*db().connect());
    EXPECT_THROW(store->saveSuite(suite, "a"), sql::Error);
    // The trigger refuses nothing but rows of bounds, so rows that the save had put in the other
    // tables before the refusal must have been rolled back with it.
    for (const char *table : {"runs", "results", "inputs", "outputs", "limits", "bounds"})
        EXPECT_EQ(db().count(table), 0) << table;
    // PostgreSQL's DROP TRIGGER has to name the table and SQLite's must not, hence the suffix for
    // one engine.
    db().connect()->query("DROP TRIGGER refuse" + std::string(GetParam() == sql::Engine::Postgres ? " ON bounds" : ""));
    // The same store object saves again, which shows that the failed save did not leave its
    // connection inside a dead transaction.
    int64_t id = store->saveSuite(suite, "a");
    EXPECT_EQ(store->loadRun(id).records.size(), suite.records.size());
}

namespace {

// The order here must match the order of values in itemRows, since rows are matched to columns by
// position.
const std::vector<sql::Column> kItemColumns = {{"job", sql::ColumnType::Text},
                                               {"item", sql::ColumnType::Int},
                                               {"shard", sql::ColumnType::Text},
                                               {"result", sql::ColumnType::Text}};

// Rows of shard_items for `job`: item k carries a text of its own.
std::vector<sql::Row> itemRows(const std::string &job, int64_t count)
{
    std::vector<sql::Row> rows;
    // The quote and backslash in each text would break a statement that pasted it in unescaped.
    // Multiplying by 7 ties the text to its item: item 3 holds r'21\, so a value landing in a
    // neighbour's row is noticed.
    for (int64_t k = 0; k < count; k++) rows.push_back({job, k, "1/1", "r'" + std::to_string(k * 7) + "\\"});
    return rows;
}

// The expected rows are built again from the job and count, so callers need not keep what they
// inserted. Items run from 0 to count - 1, and the ordered query must return them without a gap.
void expectItems(sql::Connection &db, const std::string &job, int64_t count)
{
    std::vector<sql::Row> got = db.query("SELECT item, result FROM shard_items WHERE job = $1 ORDER BY item", {job});
    // The size check protects the indexing below. A fatal failure returns from this helper alone,
    // and the calling test goes on.
    ASSERT_EQ(got.size(), static_cast<size_t>(count)) << job;
    std::vector<sql::Row> want = itemRows(job, count);
    for (size_t k = 0; k < got.size(); k++) {
        EXPECT_EQ(sql::asInt(got[k][0]), static_cast<int64_t>(k)) << job;
        EXPECT_EQ(sql::asText(got[k][1]), sql::asText(want[k][3])) << job << " item " << k;
    }
}

}  // namespace

// A batch goes out as one: every row of it lands with its own values,
// across statements split at SQLite's parameter limit and past the
// prepared statements a connection keeps, and statements run in the order
// given.
TEST_P(StoreContract, ABatchWritesEveryRowWithItsValuesInOrder)
{
    auto store = openStore(db());
    sql::Connection &conn = store->db();
    // 4 parameters a row: 7500 rows fill one SQLite statement.
    for (int64_t count : {int64_t{1}, int64_t{7500}, int64_t{15003}}) {
        // At four parameters a row, 7500 rows make 30000 parameters. The count of 15003 is two
        // full statements and a remainder of three rows, so both the split and the short last
        // piece are covered.
        std::string job = "big" + std::to_string(count);
        sql::Transaction t(conn);
        sql::insertRows(conn, "shard_items", kItemColumns, itemRows(job, count));
        t.commit();
        expectItems(conn, job, count);
    }
    // Twice as many statement texts as are kept prepared, each used twice.
    const int64_t kTexts = 2 * static_cast<int64_t>(sql::kStatementCacheSize);
    auto job = [](int round, int64_t count) { return "n" + std::to_string(round) + "_" + std::to_string(count); };
    sql::Transaction t(conn);
    // The second round comes back to each row count after twice the cache's size of others has
    // gone by, so it also covers statements that are no longer kept prepared. The round is part of
    // the job name, which keeps the two rounds' rows apart.
    for (int round = 0; round < 2; round++)
        for (int64_t count = 1; count <= kTexts; count++)
            sql::insertRows(conn, "shard_items", kItemColumns, itemRows(job(round, count), count));
    t.commit();
    for (int round = 0; round < 2; round++)
        for (int64_t count = 1; count <= kTexts; count++) {
            expectItems(conn, job(round, count), count);
            // The count is written into the text instead of being bound, so every count makes a
            // different statement. Items stop at count - 1, so the answer is the count itself. If
            // the statement kept for 5 were run for a job of 8 rows, it would give 5.
            std::string below = "SELECT count(*) FROM shard_items WHERE job = $1 AND item < " + std::to_string(count);
            EXPECT_EQ(sql::asInt(conn.query(below, {job(round, count)}).at(0).at(0)), count) << below;
        }

    std::vector<sql::Statement> appends;
    // Appending only collects statements, and nothing reaches the database until execute. The row
    // starts with an empty result, and each of the following updates adds one letter to it, so the
    // text ends up as the alphabet only if they run in order. Swapping two would give "acb..." at
    // the start.
    conn.appendInserts(appends, "shard_items", kItemColumns, {{"order", int64_t{0}, "1/1", ""}});
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (char letter : letters)
        appends.push_back(
            {"UPDATE shard_items SET result = result || $1 WHERE job = $2", {std::string(1, letter), "order"}});
    conn.execute(appends);
    EXPECT_EQ(sql::asText(conn.query("SELECT result FROM shard_items WHERE job = 'order'").at(0).at(0)), letters);
}

// Every kind of value reads back as it was inserted: text that looks like
// the syntax a batch's values travel in, the extremes of whole numbers and
// doubles, and NULL in each kind of column.
TEST_P(StoreContract, InsertedValuesOfEveryKindReadBackAsGiven)
{
    auto store = openStore(db());
    sql::Connection &conn = store->db();
    conn.query("CREATE TABLE kinds (ordinal INTEGER PRIMARY KEY, n BIGINT, x DOUBLE PRECISION, t TEXT)");
    const double inf = std::numeric_limits<double>::infinity();
    // The first text looks like a PostgreSQL array literal and the second is the word NULL as
    // plain text, which must not turn into a null. Nulls appear in the whole-number, double and
    // text columns. The smallest denormal and 0.1 would change if doubles travelled with too few
    // digits.
    const std::vector<sql::Row> rows = {
        {int64_t{0}, std::numeric_limits<int64_t>::min(), 0.1, "{\"a\",\"b\"}"},
        {int64_t{1}, std::numeric_limits<int64_t>::max(), std::numeric_limits<double>::denorm_min(), "NULL"},
        {int64_t{2}, int64_t{-1}, -std::numeric_limits<double>::max(), ""},
        {int64_t{3}, sql::Value(), inf, " a, b \\ \"c\" \n\t(d)"},
        {int64_t{4}, int64_t{0}, -inf, sql::Value()},
        {int64_t{5}, int64_t{7}, sql::Value(), "\xC3\xA9\xE2\x82\xAC '); --"},
    };
    const std::vector<sql::Column> columns = {{"ordinal", sql::ColumnType::Int},
                                              {"n", sql::ColumnType::Int},
                                              {"x", sql::ColumnType::Real},
                                              {"t", sql::ColumnType::Text}};
    sql::insertRows(conn, "kinds", columns, rows);
    std::vector<sql::Row> got = conn.query("SELECT ordinal, n, x, t FROM kinds ORDER BY ordinal");
    ASSERT_EQ(got.size(), rows.size());
    for (size_t r = 0; r < rows.size(); r++)
        for (size_t c = 0; c < columns.size(); c++) {
            const sql::Value &want = rows[r][c], &have = got[r][c];
            // Null is tested first because the last branch takes whatever is neither double nor
            // integer to be text. The type of the inserted value decides how the returned one is
            // read.
            if (sql::isNull(want))
                EXPECT_TRUE(sql::isNull(have)) << "row " << r << " column " << c;
            else if (std::holds_alternative<double>(want))
                EXPECT_EQ(sql::asDouble(have), std::get<double>(want)) << "row " << r;
            else if (std::holds_alternative<int64_t>(want))
                EXPECT_EQ(sql::asInt(have), std::get<int64_t>(want)) << "row " << r;
            else
                EXPECT_EQ(sql::asText(have), sql::asText(want)) << "row " << r;
        }
}

// A refused statement in a batch throws the engine's reason, runs none
// after it, and leaves the connection (and its prepared statements) usable
// once its transaction is rolled back.
TEST_P(StoreContract, ARefusalInABatchStopsItAndTheConnectionGoesOn)
{
    auto store = openStore(db());
    sql::Connection &conn = store->db();
    std::vector<sql::Statement> batch;
    conn.appendInserts(batch, "shard_items", kItemColumns, itemRows("a", 10));
    // This row repeats job "a", item 5, from the first insert, so the batch fails at its second
    // statement with one statement already run and one still to come.
    conn.appendInserts(batch, "shard_items", kItemColumns, {itemRows("a", 10)[5]});  // item 5 again
    conn.appendInserts(batch, "shard_items", kItemColumns, itemRows("b", 10));
    {
        // The transaction is never committed, and leaving this block destroys it and rolls it
        // back. The block must therefore end before the count below.
        sql::Transaction t(conn);
        try {
            conn.execute(batch);
            ADD_FAILURE() << "a duplicate key was accepted";
        } catch (const sql::Error &e) {
            std::string reason = e.what();
            // SQLite writes "UNIQUE constraint failed" and PostgreSQL "violates unique
            // constraint", so the message is put in lower case before the search. The cast to
            // unsigned char is needed because tolower is undefined for negative values, which a
            // plain char may hold.
            for (char &c : reason) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_NE(reason.find("unique"), std::string::npos) << e.what();
        }
    }
    // Zero means that the ten rows of the first insert, which had been accepted, were undone as
    // well.
    EXPECT_EQ(db().count("shard_items"), 0);
    // With the duplicate removed, the remaining two inserts run on the same connection. Leftover
    // rows of job "a" would make the first of them fail on its key.
    batch.erase(batch.begin() + 1);
    sql::Transaction t(conn);
    conn.execute(batch);
    t.commit();
    expectItems(conn, "a", 10);
    expectItems(conn, "b", 10);
}

TEST_P(StoreContract, TwoStationsWritingAtOnceLoseNothing)
{
    constexpr int kRunsEach = 20;
    // Both threads read this one suite and neither changes it, so it is made before they start and
    // shared without a lock.
    SuiteReport suite = suiteOn(5);
    // Both open the fresh database at once: one applies the migrations.
    auto station = [&](const std::string &name, std::vector<int64_t> *ids) {
        // Each thread opens its own store and so writes through its own connection.
        auto store = openStore(db());
        for (int i = 0; i < kRunsEach; i++) ids->push_back(store->saveSuite(suite, name));
    };
    std::vector<int64_t> a, b;
    // Each thread fills its own list of ids, and the lists are read after the joins, so they need
    // no lock either. An exception leaving a thread's function would end the whole test program,
    // not just fail this case.
    std::thread ta(station, "A", &a), tb(station, "B", &b);
    ta.join();
    tb.join();

    EXPECT_EQ(db().count("runs"), 2 * kRunsEach);
    // One row per migration shows that two openings at once did not record any of them twice.
    EXPECT_EQ(db().count("schema_migrations"), static_cast<int64_t>(storeMigrations().size()));
    auto store = openStore(db());
    for (const auto &[name, ids] : {std::pair{"A", &a}, std::pair{"B", &b}}) {
        ASSERT_EQ(ids->size(), static_cast<size_t>(kRunsEach));
        for (int64_t id : *ids) {
            StoredRun run = store->loadRun(id);
            EXPECT_EQ(run.station, name);
            ASSERT_EQ(run.records.size(), suite.records.size());
            EXPECT_EQ(recordJson(run.records.back()), recordJson(suite.records.back()));
        }
        HistoryFilter f;
        f.station = name;
        // The station filter must give 20 times the suite's number of results for each station,
        // with none of the other's mixed in.
        EXPECT_EQ(queryHistory(*store, f).entries.size(), kRunsEach * suite.records.size());
    }
}

TEST_P(StoreContract, HistorySelectsByBoardTestStationAndTimeOldestFirst)
{
    auto store = openStore(db());
    // Three runs of two main boards on two days; a fourth stored before
    // runs named their main board (no serial).
    SuiteReport first = suiteOn(1), other = suiteOn(2), again = suiteOn(1, {"atwd_a_ch0_noisy"}), unnamed = suiteOn(3);
    // The times are set by hand and disagree with the order of saving: the unnamed run is saved
    // last but is the oldest. Sorting by id instead of time would therefore be caught.
    first.provenance.time = "2025-01-30T08:00:00Z";
    other.provenance.time = "2025-01-30T09:00:00Z";
    again.provenance.time = "2025-01-31T08:00:00Z";
    unnamed.provenance.time = "2025-01-29T08:00:00Z";
    first.provenance.serial = again.provenance.serial = "KEB-MB-0001";
    other.provenance.serial = "KEB-MB-0002";
    first.provenance.operatorName = "Ann Lee";
    // Each record holds its own copy of the provenance, so a change to the suite's has to be
    // copied into all of them before saving.
    for (SuiteReport *s : {&first, &other, &again, &unnamed})
        for (Record &r : s->records) r.provenance = s->provenance;
    int64_t idFirst = store->saveSuite(first, "A");
    store->saveSuite(other, "B");
    int64_t idAgain = store->saveSuite(again, "A");
    store->saveSuite(unnamed, "A");
    // All four suites run the default plan, so one count of results serves for each run in the
    // expectations below.
    size_t tests = first.records.size();

    // The filters are filled by position, so reordering the fields of HistoryFilter would change
    // what these cases ask. "Until" takes the 09:00 run itself plus the two before it, giving
    // three runs. The number 2 limits results in one case, but with the flag after it limits runs,
    // giving 2 * tests.
    const struct {
        const char *name;
        HistoryFilter filter;
        size_t results;
    } cases[] = {
        {"everything", {}, 4 * tests},
        {"main board by its serial", {"KEB-MB-0001"}, 2 * tests},
        {"the other main board", {"KEB-MB-0002"}, tests},
        {"not the PMT base's serial", {first.board.baseSerial}, 0},
        {"one test", {"", "wave_floor_jitter"}, 4},
        {"one station", {"", "", "", "B"}, tests},
        {"since a day", {"", "", "", "", "2025-01-31T00:00:00Z"}, tests},
        {"until a moment, inclusive", {"", "", "", "", "", "2025-01-30T09:00:00Z"}, 3 * tests},
        {"the newest two", {"", "", "", "", "", "", 2}, 2},
        {"the newest two runs, one line each", {"", "", "", "", "", "", 2, true}, 2 * tests},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HistoryReport h = queryHistory(*store, c.filter);
        ASSERT_EQ(h.entries.size(), c.results);
        // Results of one run share a time, so neighbours may be equal and the check is not strict.
        for (size_t i = 1; i < h.entries.size(); i++) EXPECT_LE(h.entries[i - 1].origin.time, h.entries[i].origin.time);
    }

    // The main board and the operator as stored; none for the unnamed run.
    HistoryReport all = queryHistory(*store, {});
    // The front entry belongs to the unnamed run, the oldest. After its block of results, index
    // tests is the first result of the next run, the one by Ann Lee.
    EXPECT_EQ(all.entries.front().origin.serial, "");
    EXPECT_EQ(all.entries[tests].origin.serial, "KEB-MB-0001");
    EXPECT_EQ(all.entries[tests].origin.operatorName, "Ann Lee");
    StoredRun loaded = store->loadRun(idFirst);
    EXPECT_EQ(loaded.provenance.serial, "KEB-MB-0001");
    EXPECT_EQ(loaded.provenance.operatorName, "Ann Lee");
    EXPECT_EQ(loaded.provenance.link, "");

    HistoryFilter trend;
    trend.serial = "KEB-MB-0001";
    trend.output = "noise_rms";
    HistoryReport h = queryHistory(*store, trend);
    // Naming an output in the filter yields a trend with one point per run, and this serial has
    // two runs, oldest first. The second ran with the noise fault, so its value is higher and its
    // verdict fails.
    ASSERT_EQ(h.trend.size(), 2u);
    EXPECT_EQ(h.trend[0].origin.run, idFirst);
    EXPECT_EQ(h.trend[1].origin.run, idAgain);
    EXPECT_EQ(h.trend[0].origin.verdict, Verdict::Pass);
    EXPECT_EQ(h.trend[1].origin.verdict, Verdict::Fail);
    EXPECT_LT(h.trend[0].value.value.number, h.trend[1].value.value.number);
    ASSERT_EQ(h.trend[1].measurement.limits.size(), 1u);
    EXPECT_EQ(h.trend[1].measurement.limits[0].held, zavlimits::Held::No);

    HistoryFilter failing;
    failing.test = "wave_floor_jitter";
    HistoryReport f = queryHistory(*store, failing);
    // One test over four runs gives the order unnamed, first, other, again. Index 1 is the healthy
    // run and index 3 the faulty one on the same seed.
    EXPECT_TRUE(f.entries[1].failed.empty());
    EXPECT_EQ(f.entries[3].failed, (std::vector<std::string>{"noise_positive_max", "noise_negative_max", "noise_rms"}));

    Comparison c = compareRuns(*store, idFirst, idAgain);
    Json j = compareJson(c);
    for (const Json &t : j["tests"]) {
        if (t["test"] != "wave_floor_jitter") continue;
        EXPECT_EQ(t["verdicts"], Json::parse(R"(["pass", "fail"])"));
        for (const Json &o : t["outputs"]) {
            if (o["name"] != "noise_rms") continue;
            // The change is the second run's value minus the first's, in the order the ids were
            // given to compareRuns. It is compared exactly, as the same subtraction is done on the
            // same doubles.
            EXPECT_EQ(o["change"].get<double>(), o["values"][1].get<double>() - o["values"][0].get<double>());
        }
    }

    // --changed: only the tests whose verdict changed or an output of
    // which moved, and of them only those outputs; a run against itself
    // shows nothing.
    c.changedOnly = true;
    Json changed = compareJson(c);
    ASSERT_FALSE(changed["tests"].empty());
    EXPECT_LE(changed["tests"].size(), j["tests"].size());
    // The checks in the loop would also pass on a list that had lost the failing test, so this
    // flag makes sure it is still there.
    bool jitter = false;
    for (const Json &t : changed["tests"]) {
        jitter = jitter || t["test"] == "wave_floor_jitter";
        bool verdictChanged = t["verdicts"][0] != t["verdicts"][1];
        EXPECT_TRUE(verdictChanged || !t["outputs"].empty()) << t["test"];
        // An output stays in the list if its value moved or if the state of its limits did, so
        // either difference is enough.
        for (const Json &o : t["outputs"])
            EXPECT_TRUE(o["values"][0] != o["values"][1] || o["held"][0] != o["held"][1]) << t["test"] << o["name"];
    }
    EXPECT_TRUE(jitter);
    Comparison self = compareRuns(*store, idFirst, idFirst);
    self.changedOnly = true;
    EXPECT_TRUE(compareJson(self)["tests"].empty());
    EXPECT_NE(compareText(self).find("no test changed its verdict and no output moved"), std::string::npos);
}

TEST_P(StoreContract, MarginsOfStoredRunsAreThoseOfTheSameVirtualBoards)
{
    auto store = openStore(db());
    size_t index = findTest("wave_floor");
    std::vector<InputValue> plan = planInputs(directoryTests()[index], {});
    // Six healthy boards with seeds 1 to 6 are saved one by one, to match the seed range given to
    // the live run below.
    for (uint64_t seed = 1; seed <= 6; seed++) store->saveRun(runOne(index, plan, {"sim", seed, {}}), "A");
    store->saveRun(runOne(index, plan, {"sim", 7, {"atwd_a_ch0_dead"}}), "A");  // another board population

    MarginsReport stored = storedMargins(*store, "wave_floor", {}, {}, db().url());
    ShardMode whole;
    MarginsReport live = *runMargins(index, plan, {1, 6}, {}, whole, 2);
    // Seven runs are stored, but asking with no faults must leave out the faulty one. Counting it
    // would change the limits and the rate compared next.
    ASSERT_EQ(stored.boards.size(), 6u);
    Json a = marginsJson(stored), b = marginsJson(live);
    // Only the limits and the rate are compared, as the two reports come from different sources
    // and need not agree in everything else.
    EXPECT_EQ(a["limits"], b["limits"]);
    EXPECT_EQ(a["rate"], b["rate"]);

    // Naming the fault selects the other population, which holds the single run with seed 7.
    MarginsReport dead = storedMargins(*store, "wave_floor", {"atwd_a_ch0_dead"}, {}, db().url());
    EXPECT_EQ(dead.boards.size(), 1u);
    EXPECT_TRUE(dead.faulty);
    EXPECT_TRUE(dead.wrong().empty());
}

// Parameterized tests do not run until they are instantiated, so without this line none of the
// cases above would be run on any engine.
INSTANTIATE_FOR_EVERY_ENGINE(StoreContract);
