// A fresh, empty results database on each engine for the running test: a
// SQLite file in the test's temporary directory, or a database of its own
// on the PostgreSQL server that ZAVRUN_TEST_PG names
// ("postgresql://zavrun@127.0.0.1:PORT", as scripts/pg-cluster.sh starts
// one). Without ZAVRUN_TEST_PG the PostgreSQL cases skip, saying so.
#ifndef TESTS_STORE_STORE_TEST_SUPPORT_H
#define TESTS_STORE_STORE_TEST_SUPPORT_H

#include "sqldb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace storetest {

using zavrun::sql::Engine;

inline const char *engineName(Engine e)
{
    return e == Engine::Sqlite ? "sqlite" : "postgresql";
}

// The server's URL without a database, or "" when none is given.
inline std::string postgresServer()
{
    const char *url = std::getenv("ZAVRUN_TEST_PG");
    return url ? url : "";
}

constexpr const char *kNoServer =
    "ZAVRUN_TEST_PG is not set: the PostgreSQL cases are skipped (scripts/test.sh starts a server and sets it)";

// A name unique to the running test and this process: letters, digits, '_'.
inline std::string uniqueName()
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string("t") + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name();
    for (char &c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    return name.size() > 60 ? name.substr(0, 30) + name.substr(name.size() - 30) : name;
}

// The scratch database; dropped (or removed) when it goes.
class ScratchDb {
public:
    explicit ScratchDb(Engine engine) : engine_(engine)
    {
        std::string name = uniqueName();
        if (engine == Engine::Sqlite) {
            path_ = testing::TempDir() + name + ".db";
            remove();
            url_ = "sqlite:" + path_;
            return;
        }
        server_ = postgresServer();
        name_ = name;
        auto admin = zavrun::sql::openPostgres(server_ + "/postgres");
        admin->query("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        admin->query("CREATE DATABASE " + name_);
        url_ = server_ + "/" + name_;
    }
    ScratchDb(const ScratchDb &) = delete;
    ScratchDb &operator=(const ScratchDb &) = delete;
    ~ScratchDb()
    {
        if (engine_ == Engine::Sqlite) {
            remove();
            return;
        }
        try {
            zavrun::sql::openPostgres(server_ + "/postgres")
                ->query("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (const zavrun::sql::Error &) {
            // The server is gone; its cluster goes with the build tree.
        }
    }

    // As --db takes it.
    const std::string &url() const { return url_; }
    // The SQLite file ("" on PostgreSQL).
    const std::string &path() const { return path_; }
    Engine engine() const { return engine_; }

    // A connection of the test's own, beside the store's.
    std::unique_ptr<zavrun::sql::Connection> connect() const
    {
        return engine_ == Engine::Sqlite ? zavrun::sql::openSqlite(path_, true) : zavrun::sql::openPostgres(url_);
    }

    int64_t count(const std::string &table) const
    {
        return zavrun::sql::asInt(connect()->query("SELECT count(*) FROM " + table).at(0).at(0));
    }

private:
    void remove()
    {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
    }

    Engine engine_;
    std::string url_, path_, server_, name_;
};

// Engines as test parameters: skips a PostgreSQL case without a server.
class EngineTest : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override
    {
        if (GetParam() == Engine::Postgres && postgresServer().empty()) GTEST_SKIP() << kNoServer;
        db_ = std::make_unique<ScratchDb>(GetParam());
    }
    ScratchDb &db() { return *db_; }

private:
    std::unique_ptr<ScratchDb> db_;
};

inline std::string engineCaseName(const testing::TestParamInfo<Engine> &info)
{
    return engineName(info.param);
}

}  // namespace storetest

#define INSTANTIATE_FOR_EVERY_ENGINE(Suite)                                                                           \
    INSTANTIATE_TEST_SUITE_P(Engines, Suite, testing::Values(storetest::Engine::Sqlite, storetest::Engine::Postgres), \
                             storetest::engineCaseName)

#endif
