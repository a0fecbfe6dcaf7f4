// zavrun coverage --universe as an operator runs it: the default plan over
// every fault of the universe on one board each, its figures consistent
// with its classes, every escape with a class and a reason, the faults the
// table calls unobservable (by family and bit range) with the table's
// reason and none of them caught, the heat map written;
// a plan file with an error refused before anything runs or is written.
#include "cli_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

using Json = nlohmann::json;
using namespace clisupport;
namespace fs = std::filesystem;

TEST(Coverage, TheUniverseUnderTheDefaultPlanHasAClassAndAReasonForEveryEscape)
{
    std::string html = scratch(".html");
    fs::remove(html);
    Result r = zavrun("coverage --universe --seeds 1 -j 2 --json --html " + html);
    ASSERT_LE(r.status, 1) << r.err;
    Json j = Json::parse(r.out);
    size_t universe = j["universe"].get<size_t>();
    EXPECT_GE(universe, 300u);
    ASSERT_EQ(j["faults"].size(), universe);
    EXPECT_EQ(j["healthy"]["failed"], 0);
    std::map<std::string, size_t> classes;
    for (const Json &f : j["faults"]) {
        SCOPED_TRACE(f["name"].get<std::string>());
        std::string cls = f["class"].get<std::string>();
        classes[cls]++;
        EXPECT_EQ(f["cells"].size(), j["instances"].size());
        EXPECT_EQ(cls == "caught", f["failed"] == 1);
        EXPECT_EQ(cls != "caught", f["reason"].is_string());
        if (cls == "limit_too_loose") {
            EXPECT_NE(f["reason"].get<std::string>().find("outputs moved"), std::string::npos);
        }
    }
    EXPECT_EQ(classes["caught"], j["caught"].get<size_t>());
    EXPECT_EQ(classes["not_observable"], j["not_observable"].get<size_t>());
    EXPECT_GT(classes["not_observable"], 0u);
    EXPECT_DOUBLE_EQ(j["fault_coverage"].get<double>(),
                     static_cast<double>(classes["caught"]) / static_cast<double>(universe));
    EXPECT_DOUBLE_EQ(j["test_coverage"].get<double>(), static_cast<double>(classes["caught"]) /
                                                           static_cast<double>(universe - classes["not_observable"]));
    // The table's rows by family and bit range: each side of a range's edge.
    const std::map<std::string, bool> unobservable = {
        {"dac.13.open", true},
        {"dac.0.bit3.stuck1", true},
        {"dac.0.bit4.stuck1", false},
        {"dac.4.bit8.stuck1", false},
        {"dac.2.bit4.stuck0", true},
        {"dac.2.bit5.stuck0", false},
        {"dac.6.bit3.stuck1", true},
        {"dac.6.bit4.stuck0", true},
        {"dac.6.bit4.stuck1", false},
        {"dac.6.bit5.stuck1", false},
        {"dac.6.bit8.stuck1", false},
        {"dac.6.bit6.stuck1", false},
        {"dac.3.bit6.stuck0", true},
        {"dac.3.bit7.stuck0", false},
        {"dac.10.bit3.stuck1", true},
        {"dac.10.bit4.stuck1", false},
        {"dac.15.bit2.stuck1", true},
        {"dac.15.bit3.stuck1", false},
        {"dac.15.bit5.stuck0", true},
        {"dac.15.bit8.stuck0", true},
        {"dac.15.bit9.stuck1", false},
        {"dac.15.bit9.stuck0", true},
        {"dac.3.reference=0.5", true},
        {"dac.7.reference=0.5", false},
        {"led.dead", true},
        {"dac.12.open", true},
        {"atwd.a.ch1.gain=0.7", false},
        {"atwd.b.ch2.gain=0.7", false},
        {"hv.dac.bit2.stuck1", true},
        {"hv.dac.bit3.stuck1", false},
        {"hv.dac.bit4.stuck1", false},
        {"clock.2x=32", true},
        {"flasher.brightness.bit2.stuck0", false},
        {"flasher.brightness.bit1.stuck0", false},
        {"flasher.brightness.bit0.stuck0", true},
    };
    size_t seen = 0;
    for (const Json &f : j["faults"]) {
        auto row = unobservable.find(f["name"].get<std::string>());
        if (row == unobservable.end()) continue;
        seen++;
        EXPECT_EQ(f["class"] == "not_observable", row->second) << row->first << ": " << f["class"];
    }
    EXPECT_EQ(seen, unobservable.size());
    std::string page = slurp(html);
    EXPECT_NE(page.find("<table>"), std::string::npos);
    EXPECT_NE(page.find("dac.13.open"), std::string::npos);
}

TEST(Coverage, APlanFileWithAnErrorIsRefusedNamingItsLineAndNothingIsWritten)
{
    std::string plan = scratch(".toml"), html = scratch(".html");
    fs::remove(html);
    {
        std::ofstream(plan) << "name = \"bad\"\n\n[[instance]]\ntest = \"no_such_test\"\n";
    }
    Result r = zavrun("coverage --universe --plan " + plan + " --html " + html);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(plan + ":4: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(html));
}
