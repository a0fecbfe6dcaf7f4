// The zavrun program as an operator uses it: exit status, one-line
// refusals, and the shape of its JSON records and report files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using Json = nlohmann::json;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file name in the temporary directory unique to the running test.
std::string scratch(const std::string &suffix)
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    return testing::TempDir() + "zavrun_" + info->test_suite_name() + "_" + info->name() + suffix;
}

// Runs zavrun with `args` (shell words) and captures both streams.
Result zavrun(const std::string &args)
{
    std::string out = scratch(".out"), err = scratch(".err");
    int raw = std::system((std::string(ZAVRUN_PATH) + " " + args + " >" + out + " 2>" + err).c_str());
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// The first test of the directory that drives the board, or "".
std::string firstBoardTest()
{
    for (const auto &t : Json::parse(zavrun("list --json").out))
        if (t["drivesBoard"].get<bool>()) return t["name"];
    return "";
}

}  // namespace

TEST(Cli, RefusalsAreOneLineExitTwoAndRunNothing)
{
    const struct {
        const char *args;
        const char *mentions;
    } cases[] = {
        {"run ZavSample Para3=1001", "\"Para3\" = 1001 is out of range (allowed 0 to 1000)"},
        {"run ZavSample Para3=ten", "\"Para3\" needs a whole decimal number"},
        {"run ZavSample Para6=x", "\"Para6\" is an output"},
        {"run ZavSample Colour=red", "no parameter \"Colour\""},
        {"run NoSuchTest", "no test \"NoSuchTest\""},
        {"run ZavSample --fault no_such_fault", "unknown fault profile \"no_such_fault\""},
        {"run ZavSample --seed 12x", "--seed needs a decimal number"},
        {"run ZavSample --board bench", "unknown board \"bench\""},
        {"run ZavSample --frobnicate", "unknown option --frobnicate"},
        {"suite --seed -3", "--seed needs a decimal number"},
        {"suite --fault no_such_fault", "unknown fault profile \"no_such_fault\""},
        {"describe nothing", "no test \"nothing\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = zavrun(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

TEST(Cli, RefusedSuiteWritesNoReport)
{
    std::string file = scratch(".json");
    std::remove(file.c_str());
    EXPECT_EQ(zavrun("suite --fault no_such_fault --json " + file).status, 2);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Cli, RunExitStatusFollowsTheVerdict)
{
    Result pass = zavrun("run memory count=4096 testName=walking-ones");
    EXPECT_EQ(pass.status, 0) << pass.err;
    EXPECT_NE(pass.out.find("verdict: PASS"), std::string::npos) << pass.out;

    Result fail = zavrun("run memory testName=nonsense");
    EXPECT_EQ(fail.status, 1);
    EXPECT_NE(fail.out.find("error holder: memory: unknown testName \"nonsense\""), std::string::npos) << fail.out;

    Result sample = zavrun("run ZavSample");
    EXPECT_EQ(sample.status, 0);
    EXPECT_NE(sample.out.find("Para9 = [0 1 2 3 4 5 6 7 8 9]"), std::string::npos) << sample.out;
}

TEST(Cli, DescribeJsonKeepsTheRecordsAsStored)
{
    Result r = zavrun("describe memory --json");
    ASSERT_EQ(r.status, 0);
    Json d = Json::parse(r.out);
    EXPECT_EQ(d["name"], "memory");
    EXPECT_EQ(d["desc"], "Memory Tests");
    EXPECT_EQ(d["nParams"], 4);
    EXPECT_EQ(d["fpgaDependencies"], 0);
    ASSERT_EQ(d["params"].size(), 4u);
    const Json &count = d["params"][1];
    EXPECT_EQ(count["name"], "count");
    EXPECT_EQ(count["class"], "input");
    EXPECT_EQ(count["maxValue"], "16777216");
    EXPECT_EQ(count["minValue"], "1");
    EXPECT_EQ(d["params"][2]["maxValue"], "");
    EXPECT_TRUE(d["params"][3]["maxValue"].is_null());

    Json sample = Json::parse(zavrun("describe ZavSample --json").out);
    EXPECT_TRUE(sample["params"][4]["defValue"].is_null());
    EXPECT_EQ(sample["params"][3]["maxValue"], "281474976710656");
    EXPECT_EQ(sample["params"][8]["arraySize"], "10");
}

TEST(Cli, RunJsonIsOneRecord)
{
    Result r = zavrun("run ZavSample Para1=True Para2=kiwis --json");
    ASSERT_EQ(r.status, 0) << r.err;
    Json j = Json::parse(r.out);
    EXPECT_EQ(j["test"], "ZavSample");
    EXPECT_EQ(j["version"], "1.0");
    EXPECT_EQ(j["source"], "host");
    EXPECT_EQ(j["verdict"], "pass");
    EXPECT_EQ(j["init_result"], 1);
    EXPECT_TRUE(j["wall_time_s"].is_number());
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_EQ(j["inputs"]["Para1"], true);
    EXPECT_EQ(j["inputs"]["Para2"], "kiwis");
    EXPECT_EQ(j["outputs"]["Para6"], "");
    EXPECT_EQ(j["outputs"]["Para9"], Json::parse("[0,1,2,3,4,5,6,7,8,9]"));
}

TEST(Cli, BoardRunsAreRecordedWithTheirBoardAndRepeatable)
{
    std::string test = firstBoardTest();
    if (test.empty()) GTEST_SKIP() << "no board test in this build";
    Result a = zavrun("run " + test + " --json --seed 7");
    Result b = zavrun("run " + test + " --json --seed 7");
    ASSERT_NE(a.status, 2) << a.err;
    Json ja = Json::parse(a.out), jb = Json::parse(b.out);
    EXPECT_EQ(ja["source"], "virtual");
    EXPECT_EQ(ja["board"], "sim");
    EXPECT_EQ(ja["seed"], 7);
    EXPECT_EQ(ja["faults"], Json::array());
    EXPECT_TRUE(ja["model_version"].is_string());
    EXPECT_GT(ja["board_time_s"].get<double>(), 0.0);
    EXPECT_EQ(ja["outputs"], jb["outputs"]);
    EXPECT_EQ(a.status, ja["verdict"] == "pass" ? 0 : 1);
}

TEST(Cli, SuiteWritesItsRecordJUnitAndHtml)
{
    std::string json = scratch(".json"), junit = scratch(".xml"), html = scratch(".html");
    Result r = zavrun("suite --seed 3 --json " + json + " --junit " + junit + " --html " + html);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
    Json j = Json::parse(slurp(json));
    EXPECT_EQ(j["source"], "virtual");
    EXPECT_EQ(j["seed"], 3);
    int failed = j["summary"]["fail"];
    EXPECT_EQ(r.status, failed > 0 ? 1 : 0);
    size_t arrays = 0;
    for (const auto &t : j["tests"]) {
        EXPECT_NE(slurp(junit).find("name=\"" + t["test"].get<std::string>() + "\""), std::string::npos);
        for (const auto &o : t["outputs"]) arrays += o.is_array() ? 1 : 0;
    }
    std::string page = slurp(html);
    size_t plots = 0;
    for (size_t at = page.find("<svg class=\"plot\""); at != std::string::npos;
         at = page.find("<svg class=\"plot\"", at + 1))
        plots++;
    EXPECT_EQ(plots, arrays);
    EXPECT_EQ(page.find("src="), std::string::npos) << "the page must be self-contained";
    for (const auto &f : {json, junit, html}) std::remove(f.c_str());
}
