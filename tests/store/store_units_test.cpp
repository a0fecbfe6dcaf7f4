// The store's and the statistics' parts on their own: the options' texts,
// distributions and rates, text tables, the campaign's draw of profiles,
// and the worker processes.
#include "fault_coverage.h"
#include "history.h"
#include "margins.h"
#include "store.h"
#include "texttable.h"
#include "workers.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

using namespace zavrun;

TEST(StoreLocation, NamesTheEngineAndHidesAPassword)
{
    const struct {
        const char *url;
        sql::Engine engine;
        const char *target;
        const char *shown;
    } cases[] = {
        {"sqlite:results.db", sql::Engine::Sqlite, "results.db", "sqlite:results.db"},
        {"results.db", sql::Engine::Sqlite, "results.db", "results.db"},
        {"/var/lib/line/r.db", sql::Engine::Sqlite, "/var/lib/line/r.db", "/var/lib/line/r.db"},
        {"./a:b.db", sql::Engine::Sqlite, "./a:b.db", "./a:b.db"},
        {"postgresql://line@db.local/results", sql::Engine::Postgres, "postgresql://line@db.local/results",
         "postgresql://line@db.local/results"},
        {"postgres://line:s3cret@db.local:5433/results", sql::Engine::Postgres,
         "postgres://line:s3cret@db.local:5433/results", "postgres://line:***@db.local:5433/results"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        StoreLocation l = parseStoreLocation(c.url);
        EXPECT_EQ(l.engine, c.engine);
        EXPECT_EQ(l.target, c.target);
        EXPECT_EQ(l.shown, c.shown);
    }
    for (const char *bad : {"", "sqlite:", "mysql://x/y", "http://x"})
        EXPECT_THROW(parseStoreLocation(bad), BadInput) << bad;
}

TEST(TimeBound, ADateIsItsFirstOrLastSecond)
{
    EXPECT_EQ(parseTimeBound("--since", "2025-01-31", false), "2025-01-31T00:00:00Z");
    EXPECT_EQ(parseTimeBound("--until", "2025-01-31", true), "2025-01-31T23:59:59Z");
    EXPECT_EQ(parseTimeBound("--until", "2025-01-31T12:30:00Z", true), "2025-01-31T12:30:00Z");
    for (const char *bad : {"2025-1-31", "2025-00-10", "2025-01-32", "2025-01-31 12:00:00", "2025-01-31T24:00:00Z",
                            "2025-01-31T12:00:00", "yesterday", ""})
        EXPECT_THROW(parseTimeBound("--since", bad, false), BadInput) << bad;
}

TEST(SeedRange, CountOrRange)
{
    EXPECT_EQ(parseSeedRange("--seeds", "1000").first, 1u);
    EXPECT_EQ(parseSeedRange("--seeds", "1000").count(), 1000u);
    SeedRange r = parseSeedRange("--seeds", "18446744073709551614..18446744073709551615");
    EXPECT_EQ(r.count(), 2u);
    EXPECT_EQ(parseSeedRange("--seeds", "0..0").count(), 1u);
    EXPECT_EQ(parseSeedRange("--seeds", "1..10000000").count(), 10000000u);
    for (const char *bad : {"0", "-5", "5..", "..5", "5..4", "1..10000001", "1,5", "0x10", ""})
        EXPECT_THROW(parseSeedRange("--seeds", bad), BadInput) << bad;
}

TEST(Distribution, MedianSpreadAndDistance)
{
    Distribution d = distributionOf({4, 1, 3, 2, NAN});
    EXPECT_EQ(d.n, 4u);
    EXPECT_EQ(d.min, 1);
    EXPECT_EQ(d.median, 2.5);
    EXPECT_EQ(d.max, 4);
    EXPECT_DOUBLE_EQ(d.sd, std::sqrt(5.0 / 3.0));
    EXPECT_EQ(distributionOf({7, 1, 5}).median, 5);
    EXPECT_EQ(distributionOf({7}).sd, 0);
    // Margins of 10 and 20 (inside): the mean lies 15 / 7.07 sd inside.
    EXPECT_NEAR(*distanceInSd({10, 20}), 15 / std::sqrt(50.0), 1e-12);
    EXPECT_LT(*distanceInSd({-10, -20}), 0);
    EXPECT_FALSE(distanceInSd({3, 3, 3}));
    EXPECT_FALSE(distanceInSd({3}));
}

TEST(Rate, UpperBoundOfWhatWasSeen)
{
    EXPECT_NEAR(rateUpper95(0, 1000), 0.00383, 0.00001);
    EXPECT_NEAR(rateUpper95(0, 100), 0.0370, 0.0001);
    EXPECT_GT(rateUpper95(1, 1000), rateUpper95(0, 1000));
    EXPECT_DOUBLE_EQ(rateUpper95(10, 10), 1.0);
    EXPECT_EQ(rateUpper95(0, 0), 1.0);
}

TEST(TextTable, ColumnsLineUpByCharacters)
{
    EXPECT_EQ(textTable({"a", "unit"}, {{"µV", "x"}, {"long", "y"}}, "  "),
              "  a     unit\n"
              "  µV    x\n"
              "  long  y\n");
}

TEST(FaultMix, NamesAndWeights)
{
    // Faults "a" and "b=N" (N a number) and no others.
    const FaultCheck known = [](const std::string &name, std::string *why) {
        *why = "no fault \"" + name + "\"";
        return name == "a" || (name.rfind("b=", 0) == 0 && name.size() > 2);
    };
    std::vector<MixEntry> mix = parseFaultMix("healthy:9,a,b=2:0.5", known);
    ASSERT_EQ(mix.size(), 3u);
    EXPECT_EQ(mix[0].weight, 9);
    EXPECT_EQ(mix[1].weight, 1);
    EXPECT_EQ(mix[2].profile, "b=2");
    EXPECT_EQ(mix[2].weight, 0.5);
    for (const char *bad : {"c", "healthy:0", "a:x", "a:", "a:1e999", "a,a", "", "a,,b=1", "b"})
        EXPECT_THROW(parseFaultMix(bad, known), BadInput) << bad;
    try {
        parseFaultMix("a,c:2", known);
        ADD_FAILURE() << "a,c:2 accepted";
    } catch (const BadInput &e) {
        EXPECT_STREQ(e.what(), "--fault-mix: no fault \"c\"");
    }
}

TEST(FaultMix, EachSeedDrawsItsProfileInProportion)
{
    std::vector<MixEntry> mix = {{"healthy", 3}, {"a", 1}};
    size_t faulty = 0;
    for (uint64_t seed = 1; seed <= 4000; seed++) {
        size_t p = drawProfile(seed, mix);
        EXPECT_EQ(p, drawProfile(seed, mix));
        faulty += p;
    }
    EXPECT_NEAR(static_cast<double>(faulty) / 4000, 0.25, 0.03);
    EXPECT_EQ(drawProfile(17, {{"healthy", 1}}), 0u);
}

TEST(Workers, ResultsComeBackInItemOrderForAnyCount)
{
    for (unsigned jobs : {1u, 2u, 3u, 7u, 16u}) {
        std::vector<std::string> out = runInWorkers(7, jobs, [](size_t i) { return std::string(i * 1000, 'a' + i); });
        ASSERT_EQ(out.size(), 7u);
        for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], std::string(i * 1000, 'a' + i)) << jobs;
    }
    EXPECT_TRUE(runInWorkers(0, 4, [](size_t) { return std::string("x"); }).empty());
}

// Item 0 waits until every other item has run: with the items split
// between the workers beforehand its worker would never reach the rest of
// its share. Each result names the process that ran the item.
TEST(Workers, AnItemThatTakesLongHoldsUpOnlyTheWorkerRunningIt)
{
    constexpr size_t kItems = 6;
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    std::vector<std::string> out = runInWorkers(kItems, 2, [&](size_t i) {
        if (i > 0) {
            if (write(done[1], "x", 1) != 1) return std::string("cannot say item ") + std::to_string(i) + " ran";
        } else {
            for (size_t seen = 0; seen < kItems - 1;) {
                struct pollfd p = {done[0], POLLIN, 0};
                char buf[kItems];
                if (poll(&p, 1, 60000) != 1) return std::string("the other items never ran");
                ssize_t n = read(done[0], buf, sizeof buf);
                if (n > 0) seen += static_cast<size_t>(n);
            }
        }
        return std::to_string(getpid());
    });
    close(done[0]);
    close(done[1]);
    ASSERT_EQ(out.size(), kItems);
    for (size_t i = 2; i < kItems; i++) EXPECT_EQ(out[i], out[1]) << i;
    EXPECT_NE(out[0], out[1]);
}

TEST(Workers, AFailingItemOrADeadWorkerEndsTheRun)
{
    try {
        runInWorkers(6, 3, [](size_t i) {
            if (i == 4) throw std::runtime_error("board on fire");
            return std::string("ok");
        });
        FAIL() << "a failed item went unnoticed";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "item 4: board on fire");
    }
    try {
        runInWorkers(6, 2, [](size_t i) {
            if (i == 3) std::raise(SIGKILL);
            return std::string("ok");
        });
        FAIL() << "a dead worker went unnoticed";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("ended by signal 9"), std::string::npos) << e.what();
    }
}

// A universe member speaks through the profile that is the same defect; a
// member the fault table declares nothing for makes no verdict right or
// wrong: its fails are neither false fails nor are its passes escapes.
TEST(FaultTable, AMemberIsJudgedThroughItsProfileOrNotAtAll)
{
    EXPECT_EQ(declaringProfile("pedestal_dac_stuck"), "pedestal_dac_stuck");
    EXPECT_EQ(declaringProfile("dac.7.open"), "pedestal_dac_stuck");
    EXPECT_EQ(declaringProfile("atwd.a.ch1.dead"), "");
    std::vector<std::string> declared = mustFailUnder("pedestal_dac_stuck");
    ASSERT_FALSE(declared.empty());
    EXPECT_TRUE(faultyFor(declared.front(), {"dac.7.open"}));

    MarginsReport r;
    r.boards = {{"1", "atwd.a.ch1.dead", Verdict::Fail, "replay 1", {}},
                {"2", "atwd.a.ch1.dead", Verdict::Pass, "replay 2", {}}};
    EXPECT_EQ(r.wrong().size(), 1u);  // as on a healthy board: the fail is a false fail
    r.undeclared = {"atwd.a.ch1.dead"};
    EXPECT_FALSE(r.judged());
    EXPECT_TRUE(r.wrong().empty());
    r.faulty = true;  // another fault makes the test faulty: the pass is an escape
    ASSERT_EQ(r.wrong().size(), 1u);
    EXPECT_EQ(r.wrong().front()->seed, "2");
}
