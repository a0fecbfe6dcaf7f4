// The real zavgen program refuses a bad declaration with one line,
// "zavgen: FILE:LINE: what is wrong", status 1, and writes nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A valid head: lines 1 to 8. Each case appends its own lines from line 9.
constexpr const char *kHead =
    "test    probe\n"
    "desc    \"probe\"\n"
    "version 1 0\n"
    "fpga    0\n"
    "param   \"level\"  input  unsignedInt      \"100\" \"0\" \"5\" 1\n"
    "param   \"count\"  output unsignedInt      -       -     -     1\n"
    "param   \"trace\"  output unsignedIntArray -       -     -     8\n"
    "param   \"label\"  output string           -       -     -     1\n";

// What one run of the program left behind, collected by generate() so that the tests can check
// refusal and success in the same way.
struct Generated {
    // Exit code of the command, or -1 when it did not exit normally; -1 matches neither the 0 nor
    // the 1 that the tests expect.
    int status;
    std::string err;
    bool wroteAnything;
};

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up as
// a failed comparison in the caller.
std::string slurp(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh directory for the running test's declaration and output.
fs::path scratchDir()
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    // The test's name is part of the path, so tests of this suite do not share a directory.
    fs::path dir = fs::path(testing::TempDir()) / (std::string("zavgen_") + info->name());
    // Clears what an earlier run left behind; a directory that does not exist yet is no error
    // here.
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    return dir;
}

// Runs the program once on the given text. It can be called repeatedly on one directory: the
// declaration and the error file are overwritten, and the output directory is rebuilt each time.
Generated generate(const fs::path &dir, const std::string &text)
{
    // Emptied before each run, so that wroteAnything speaks of this run alone and not of an
    // earlier case in the same table.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(dir / "probe.zav") << text;
    // The error file goes beside "out", not into it; inside, it would count as something the
    // program wrote.
    std::string cmd = std::string(ZAVGEN_PATH) + " decl " + (dir / "probe.zav").string() + " " +
                      (dir / "out").string() + " 2>" + (dir / "err").string();
    // system() returns a wait status, not the exit code, so it has to be taken apart with the
    // macros below.
    int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "err"), !fs::is_empty(dir / "out")};
}

}  // namespace

TEST(Refusals, ABadDeclarationNamesItsFileLineAndWhatIsWrong)
{
    // The quoted fields of an input parameter come in the order max, min, default: "10" "0" "11"
    // is a default of 11 outside 0 to 10. The sign of the min bound picks the 32-bit range: with
    // no min, -1 is refused as unsigned, while with a min of -1 the default 2147483648 is refused
    // as signed.
    const struct {
        const char *lines;  // appended to kHead (lines 1-8)
        // Usually 9, the first line after the head. It is 10 where a blank line or a valid
        // statement comes first; a repeated unit is reported at the second one, not at the one it
        // repeats.
        int line;           // where the error is
        // Columns in the UTF-8 messages count from 1 and point at the first byte of the bad
        // sequence: in desc "\xc0\xaf" the word, the space and the quote take columns 1 to 6, so
        // 0xc0 stands at 7.
        const char *message;
    } cases[] = {
        {"param \"x\" inout unsignedInt - - - 1\n", 9, "class must be input or output, not 'inout'"},
        {"param \"x\" output float - - - 1\n", 9, "unknown type 'float'"},
        {"param \"x\" input unsignedInt \"10\" \"0\" 1\n", 9, "'param' takes 7 fields"},
        {"param \"x\" input unsignedInt \"10\" \"0\" \"ten\" 1\n", 9, "default of 'x' is not a number"},
        {"param \"x\" input unsignedInt \"1e3\" \"0\" \"1\" 1\n", 9, "bound '1e3' of 'x' is not a number"},
        {"param \"level\" input unsignedInt \"1\" \"0\" \"1\" 1\n", 9, "duplicate parameter 'level'"},
        {"\ndesc \"unterminated\n", 10, "unterminated quoted text"},
        {"frobnicate 1\n", 9, "unknown statement 'frobnicate'"},
        {"test other\n", 9, "'test' given twice"},
        {"unit \"later\" \"V\"\nparam \"later\" output unsignedInt - - - 1\n", 9,
         "unit names \"later\", no parameter declared above"},
        {"unit \"count\" \"\"\n", 9, "the unit of \"count\" is empty"},
        {"unit \"count\" \"V\"\nunit \"count\" \"mV\"\n", 10, "\"count\" has a unit already"},
        {"unit \"count\" \"V\" 0\n", 9, "the scale of \"count\" must be above 0"},
        {"unit \"count\" \"V\" 1 2\n", 9, "unexpected '2' after the unit"},
        {"limit \"level\" <= 3\n", 9, "limit: \"level\" is an input; limits apply to outputs"},
        {"limit \"trace\" <= 3\n", 9, "limit on \"trace\": an array needs a subject, such as min(trace) or max(trace)"},
        {"limit \"count\" mean(trace) <= 3\n", 9,
         "unknown function \"mean\" (known: min, max, abs, floor, trunc, single, if, hist_mean, hist_rms, "
         "k_sigma_outliers)"},
        {"limit \"count\" count + 1\n", 9,
         "limit on \"count\": expected a comparison (<, <=, >, >=, ==, !=) or a rule"},
        {"limit \"count\" < 3 > 1 < 2\n", 9, "limit on \"count\": at most two comparisons"},
        {"limit \"count\" <= bogus\n", 9, "no parameter \"bogus\" in this test"},
        {"limit \"count\" <= trace\n", 9, "\"trace\" is an array: a bound takes a number (min(trace), max(trace) ...)"},
        {"limit \"count\" <= hist_mean(level)\n", 9, "hist_mean takes one array output"},
        {"limit \"count\" <= abs(level, 2)\n", 9, "abs takes 1 number"},
        {"limit \"count\" <= min(trace, 2)\n", 9, "min takes one array or two or more numbers"},
        {"limit \"count\" <= 1 + k_sigma_outliers(1, 2, 3, 4, 5)\n", 9,
         "k_sigma_outliers is a rule: it stands alone as a limit"},
        {"limit \"count\" k_sigma_outliers(1, 2, 3)\n", 9, "k_sigma_outliers takes 5 numbers"},
        {"limit \"label\" == 1\n", 9, "limit on \"label\": a string output cannot be compared"},
        {"limit \"count\" <= label\n", 9, "\"label\" is a string: expressions take numbers"},
        {"limit \"count\" = 3\n", 9, "'=' is not an operator (== and != are)"},
        {"limit \"count\" <= (level\n", 9, "missing ')'"},
        {"limit \"count\" <= 1.2.3\n", 9, "'1.2.3' is not a number"},
        {"limit \"count\" <=\n", 9, "the expression ends too early"},
        {"plot \"count\" waveform \"x\" \"\"\n", 9, "plot: \"count\" is not an array output"},
        {"plot \"trace\" bars \"x\" \"\"\n", 9, "plot kind must be waveform, histogram or curve, not 'bars'"},
        {"plot \"trace\" waveform \"x\" \"\" 0 0\n", 9, "the x step of \"trace\" cannot be 0"},
        {"plot \"trace\" waveform \"x\"\n", 9, "expected the x axis unit (\"\" for none) in double quotes"},
        {"param \"x\" input unsignedInt \"10\" \"0\" \"11\" 1\n", 9,
         "default 11 of 'x' lies outside its bounds 0 to 10"},
        {"param \"x\" input unsignedInt \"\" \"5\" \"4\" 1\n", 9, "default 4 of 'x' lies outside its bounds 5 to none"},
        {"param \"x\" input unsignedInt \"5\" \"-5\" \"-6\" 1\n", 9,
         "default -6 of 'x' lies outside its bounds -5 to 5"},
        {"param \"x\" input unsignedInt \"\" \"\" \"-1\" 1\n", 9,
         "default -1 of 'x' does not fit its 32-bit unsigned value (0 to 4294967295)"},
        {"param \"x\" input unsignedInt \"\" \"-1\" \"2147483648\" 1\n", 9,
         "default 2147483648 of 'x' does not fit its 32-bit signed value (-2147483648 to 2147483647)"},
        {"param \"x\" input unsignedInt \"1\" \"2\" \"1\" 1\n", 9, "min bound 2 of 'x' is above its max bound 1"},
        {"param \"x\" input unsignedLong \"99999999999999999999\" \"0\" \"0\" 1\n", 9,
         "bound '99999999999999999999' of 'x' does not fit 64 bits"},
        {"param \"x\" input unsignedLong \"0\" \"-9223372036854775809\" \"0\" 1\n", 9,
         "bound '-9223372036854775809' of 'x' does not fit 64 bits"},
        {"param \"x\" output unsignedIntArray - - - 999999999\n", 9,
         "array 'x' of 999999999 elements is over the limit of 65536"},
        {"param \"x\" output unsignedIntArray - - - 65537\n", 9,
         "array 'x' of 65537 elements is over the limit of 65536"},
        {"param \"x\" input string - - \"caf\xe9\" 1\n", 9, "not UTF-8 text: byte 0xe9 at column 32"},
        {"desc \"\xc0\xaf\"\n", 9, "not UTF-8 text: byte 0xc0 at column 7"},
        {"# \xed\xa0\x80 a surrogate\n", 9, "not UTF-8 text: byte 0xed at column 3"},
    };
    fs::path dir = scratchDir();
    // Has to be spelled just as generate() passes it on the command line, because the message
    // repeats the path it was given.
    std::string path = (dir / "probe.zav").string();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        Generated g = generate(dir, std::string(kHead) + c.lines);
        EXPECT_EQ(g.status, 1);
        // The whole error output is compared, so a second message or a missing newline fails the
        // case as well as wrong wording.
        EXPECT_EQ(g.err, "zavgen: " + path + ":" + std::to_string(c.line) + ": " + c.message + "\n");
        EXPECT_FALSE(g.wroteAnything);
    }
}

// Expressions nest at most 64 levels deep, however the nesting is written;
// deeper ones are refused before anything deep is built.
TEST(Refusals, AnExpressionNestedTooDeepIsRefused)
{
    auto repeat = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += s;
        return out;
    };
    // The table below keeps c_str() pointers into this string, so it must stay alive and unchanged
    // until the loop ends.
    const std::string tooDeep = "the expression nests deeper than 64 levels";
    // The innermost number counts as a level: 63 parentheses around 1 make 64 and pass, 64 make 65
    // and are refused. A flat chain counts too, since each further + or * puts the expression so
    // far one level deeper: 63 additions pass, 64 do not. The huge cases would show a parser that
    // recurses or builds first and checks later.
    const struct {
        std::string expression;  // the bound of a limit on "count"
        const char *message;     // nullptr: accepted
    } cases[] = {
        {repeat("(", 63) + "1" + repeat(")", 63), nullptr},
        {repeat("(", 64) + "1" + repeat(")", 64), tooDeep.c_str()},
        {repeat("(", 5000) + "1" + repeat(")", 5000), tooDeep.c_str()},
        {repeat("abs(", 5000) + "1" + repeat(")", 5000), tooDeep.c_str()},
        {repeat("- ", 5000) + "level", tooDeep.c_str()},
        {"1" + repeat(" + 1", 63), nullptr},
        {"1" + repeat(" + 1", 64), tooDeep.c_str()},
        {"1" + repeat(" * 1", 200000), tooDeep.c_str()},
    };
    fs::path dir = scratchDir();
    for (const auto &c : cases) {
        // The largest expression is 800001 bytes long, so the trace shows only its start and its
        // size.
        SCOPED_TRACE(c.expression.substr(0, 12) + "... (" + std::to_string(c.expression.size()) + " bytes)");
        Generated g = generate(dir, std::string(kHead) + "limit \"count\" <= " + c.expression + "\n");
        if (c.message == nullptr) {
            EXPECT_EQ(g.status, 0) << g.err;
            // An accepted expression writes its output, so the refusal checks below do not apply
            // to it.
            continue;
        }
        // A crash from exhausted stack would not end with status 1, so this also tells an orderly
        // refusal from a crash.
        EXPECT_EQ(g.status, 1);
        EXPECT_EQ(g.err, "zavgen: " + (dir / "probe.zav").string() + ":9: " + c.message + "\n");
        EXPECT_FALSE(g.wroteAnything);
    }
}

TEST(Refusals, AMissingStatementIsNamedAtTheEndOfTheFile)
{
    fs::path dir = scratchDir();
    Generated g = generate(dir, "test probe\nversion 1 0\n# no fpga\n");
    EXPECT_EQ(g.status, 1);
    EXPECT_EQ(g.err, "zavgen: " + (dir / "probe.zav").string() +
                         ":3: no 'fpga' statement (test, version and fpga are needed)\n");
    EXPECT_FALSE(g.wroteAnything);
}

TEST(Refusals, AGoodDeclarationCarriesItsReportStatementsToTheRunner)
{
    fs::path dir = scratchDir();
    // The statements use double spaces and a trailing comment on purpose: the check below expects
    // them unchanged in the generated header.
    Generated g = generate(dir, std::string(kHead) +
                                    "unit  \"count\" \"ATWD count\" 0.001  # thousandths\n"
                                    "limit \"count\" > 400 <= 699\n"
                                    "limit \"count\" max(trace) <= 1022\n"
                                    "plot  \"trace\" histogram \"deviation\" \"ATWD count\" -100\n");
    // Without a successful run there is no header to look into, so the test stops here and shows
    // the program's message.
    ASSERT_EQ(g.status, 0) << g.err;
    std::string defs = slurp(dir / "out" / "probe_defs.h");
    // The report text is embedded as a C string literal, so a quote appears in the header as \"
    // and a line end as \012, and both are escaped once more here. An octal escape takes at most
    // three digits, so text after \012 cannot be drawn into it. The match starts right at the
    // opening quote, which shows that the head's own statements are not carried along.
    EXPECT_NE(defs.find("static const char probe_report[] = \"unit  \\\"count\\\" \\\"ATWD count\\\" 0.001  # "
                        "thousandths\\012limit \\\"count\\\" > 400 <= 699\\012"),
              std::string::npos)
        << defs;
}
