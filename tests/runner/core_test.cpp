// The runner core: bounds and parsing of operator text, planning inputs,
// and running tests through their descriptors with buffers attached.
#include "execute.h"
#include "params.h"

#include "zavKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

using namespace zavrun;

namespace {

// The bounds come in the order max, then min, as ZAV_PARAM lists them, so numeric("count", "",
// "1") has a minimum of 1 and no declared maximum.
ZAV_PARAM numeric(const char *name, const char *max, const char *min)
{
    return ZAV_PARAM{name, "input", "unsignedInt", max, min, "0", "1", {.intValue = 0}, 1};
}

// The message of the BadInput `f` throws, or "" when it throws none.
template <typename F>
std::string refusal(F f)
{
    // Only BadInput is caught; another exception type escapes and fails the test. A call that
    // wrongly succeeds gives "", in which no expected fragment can be found, so the callers' find
    // checks fail too.
    try {
        f();
    } catch (const BadInput &e) {
        return e.what();
    }
    return "";
}

// An unknown name makes findTest throw BadInput. The result is a pointer, not a copy, so values
// left in the descriptor after a run can be inspected through it.
ZAV_DESCRIPTOR *test(const char *name)
{
    return directoryTests()[findTest(name)];
}

// The reference points into the vector passed in, so that vector must outlive it. A missing name
// throws, which fails the calling test instead of comparing against a made-up value.
const NamedValue &named(const std::vector<NamedValue> &values, const std::string &name)
{
    for (const NamedValue &nv : values)
        if (nv.name == name) return nv;
    throw std::runtime_error("no value " + name);
}

}  // namespace

TEST(Bounds, NumbersAreCheckedAgainstDeclaredBoundsAndTheType)
{
    // An empty or null bound means none is declared, and the 32-bit type then sets the limit:
    // 4294967295 is taken for "count" and 4294967296 is refused.
    const ZAV_PARAM noUpper = numeric("count", "", "1");
    const ZAV_PARAM emptyBoth = numeric("address", "", "");
    const ZAV_PARAM nullBoth = numeric("free", nullptr, nullptr);
    // A negative value is stored as its 32-bit two's complement: -5000 becomes 4294967296 - 5000 =
    // 4294962296.
    const ZAV_PARAM negative = numeric("uvolt", "5000", "-5000");
    // The declared maximum is 2^48, more than the 32-bit result can hold, so the type's limit of
    // 4294967295 applies and even the declared maximum itself is refused.
    const ZAV_PARAM huge = {"Para4", "input", "unsignedLong", "281474976710656", "0", "0", "1", {.longValue = 0}, 1};
    // The rows hold references to the parameters above, which must stay alive as long as the
    // table. A stored value of nullopt means the text must be refused.
    const struct {
        const ZAV_PARAM &param;
        const char *text;
        std::optional<uint32_t> stored;
    } cases[] = {
        {noUpper, "4294967295", 4294967295u},
        {noUpper, "0", std::nullopt},
        {noUpper, "4294967296", std::nullopt},
        {emptyBoth, "0", 0u},
        {emptyBoth, "-1", std::nullopt},
        {nullBoth, "4294967295", 4294967295u},
        {nullBoth, "-1", std::nullopt},
        {negative, "-5000", 4294962296u},
        {negative, "5000", 5000u},
        {negative, "-5001", std::nullopt},
        {negative, "5001", std::nullopt},
        {huge, "4294967295", 4294967295u},
        {huge, "4294967296", std::nullopt},
        {huge, "281474976710656", std::nullopt},
        {emptyBoth, "007", 7u},
        {emptyBoth, "", std::nullopt},
        {emptyBoth, "12a", std::nullopt},
        {emptyBoth, "+5", std::nullopt},
        {emptyBoth, " 5", std::nullopt},
        {emptyBoth, "0x10", std::nullopt},
        {emptyBoth, "-", std::nullopt},
        {emptyBoth, "99999999999999999999999", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.param.name) + "=" + c.text);
        if (c.stored) {
            EXPECT_EQ(parseNumber(c.param, c.text), *c.stored);
        } else {
            std::string why = refusal([&] { parseNumber(c.param, c.text); });
            EXPECT_NE(why.find(std::string("\"") + c.param.name + "\""), std::string::npos) << why;
            EXPECT_NE(why.find("allowed"), std::string::npos) << why;
        }
    }
}

TEST(Bounds, RangeTextsShowWhatMayBeEntered)
{
    // The declared minimum decides the signedness when no maximum is given: "-7" leads to the
    // signed top 2147483647, while no minimum at all leads to 0 to 4294967295.
    EXPECT_EQ(rangeText(numeric("uvolt", "5000", "-5000")), "-5000 to 5000");
    EXPECT_EQ(rangeText(numeric("address", "", "")), "0 to 4294967295");
    EXPECT_EQ(rangeText(numeric("s", "", "-7")), "-7 to 2147483647");
    ZAV_PARAM huge = numeric("Para4", "281474976710656", "0");
    EXPECT_NE(rangeText(huge).find("0 to 4294967295; the declared bound 281474976710656"), std::string::npos);
    // The entered "1" is a fine number; the refusal comes from the parameter's own bound, which
    // does not parse.
    std::string why = refusal([] { parseNumber(numeric("bad", "1k", "0"), "1"); });
    EXPECT_NE(why.find("malformed bound \"1k\""), std::string::npos) << why;
}

TEST(Booleans, TrueAndFalseInAnyCase)
{
    const ZAV_PARAM flag = {"Para1", "input", "boolean", nullptr, nullptr, "false", "1", {.boolValue = 0}, 1};
    EXPECT_EQ(parseBoolean(flag, "TRUE"), 1);
    EXPECT_EQ(parseBoolean(flag, "tRuE"), 1);
    EXPECT_EQ(parseBoolean(flag, "False"), 0);
    // Digits and "yes" do not count as booleans, and "truee" shows that a matching prefix is not
    // enough.
    for (const char *bad : {"1", "0", "yes", "", "truee"})
        EXPECT_NE(refusal([&] { parseBoolean(flag, bad); }).find("\"Para1\""), std::string::npos) << bad;
}

TEST(Plan, OverridesAreCheckedBeforeAnythingRuns)
{
    ZAV_DESCRIPTOR *sample = test("ZavSample");
    const struct {
        std::vector<std::string> overrides;
        const char *mentions;
    } refused[] = {
        {{"Para3=1001"}, "\"Para3\" = 1001 is out of range (allowed 0 to 1000)"},
        {{"Para5=true"}, "\"Para5\" is an output of ZavSample"},
        {{"Para9=1"}, "\"Para9\" is an output"},
        {{"Para10=1"}, "no parameter \"Para10\" (inputs: Para1, Para2, Para3, Para4)"},
        {{"Para3"}, "expected name=value"},
        {{"Para3=1", "Para3=2"}, "\"Para3\" is given twice"},
        {{"Para1=maybe"}, "\"Para1\" needs true or false"},
        {{"Para4=-1"}, "\"Para4\" = -1 is out of range"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.overrides.front());
        std::string why = refusal([&] { planInputs(sample, r.overrides); });
        EXPECT_NE(why.find(r.mentions), std::string::npos) << why;
        // A refusal has to stay on a single line.
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }

    // The plan has one entry per input in the order Para1 to Para4, whatever the order of the
    // overrides. Para3 is not overridden and still appears, with 0; "Para2=" is a valid override
    // with empty text.
    std::vector<InputValue> plan = planInputs(sample, {"Para2=", "Para1=TRUE", "Para4=4294967295"});
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0].flag, 1);
    EXPECT_EQ(plan[1].text, "");
    EXPECT_EQ(plan[2].number, 0u);
    EXPECT_EQ(plan[3].number, 4294967295u);
}

TEST(Options, SeedsAndFaultLists)
{
    // The largest 64-bit value is accepted and the next one, ending in 616, is refused, so an
    // overflow is neither wrapped nor clamped. The same goes for "-1", which strtoull would turn
    // into the maximum.
    EXPECT_EQ(parseSeed("18446744073709551615"), UINT64_MAX);
    for (const char *bad : {"", "-1", "+1", "x", "1.5", "18446744073709551616"})
        EXPECT_NE(refusal([&] { parseSeed(bad); }).find("--seed"), std::string::npos) << bad;

    // The stub fills in the reason even for names it knows, so parseFaultList has to go by the
    // return value and not by whether a reason was written.
    const FaultCheck known = [](const std::string &name, std::string *why) {
        *why = "no fault \"" + name + "\"";
        return name == "stuck_bit" || name == "dead_channel";
    };
    // Duplicates are dropped and the order of first appearance is kept.
    EXPECT_EQ(parseFaultList("dead_channel,stuck_bit,dead_channel", known),
              (std::vector<std::string>{"dead_channel", "stuck_bit"}));
    // A trailing comma yields an empty last name, which is checked like the others. In the last
    // row the raw escape byte must come back as the four visible characters \x1b, so that a
    // refusal cannot drive the terminal.
    const struct {
        const char *list;
        const char *why;
    } bad[] = {{"", "--fault: no fault \"\""},
               {"stuck_bit,", "--fault: no fault \"\""},
               {"stuck_bit,warp", "--fault: no fault \"warp\""},
               {"\x1b[2J", "--fault: no fault \"\\x1b[2J\""}};
    for (const auto &b : bad) EXPECT_EQ(refusal([&] { parseFaultList(b.list, known); }), b.why) << b.list;
}

TEST(Directory, FindsTestsByExactName)
{
    EXPECT_EQ(findTest("ZavSample"), 0u);
    EXPECT_EQ(findTest("memory"), 1u);
    EXPECT_FALSE(drivesBoard(0));
    // Unlike boolean values, test names are matched with regard to case.
    EXPECT_NE(refusal([] { findTest("zavsample"); }).find("no test \"zavsample\""), std::string::npos);
}

TEST(Run, ZavSampleFillsItsArrayAndLeavesNoBufferBehind)
{
    ZAV_DESCRIPTOR *sample = test("ZavSample");
    RunResult r = runTest(sample, planInputs(sample, {"Para2=apples"}), OnInitZero::Run);
    EXPECT_EQ(r.verdict, Verdict::Pass);
    EXPECT_TRUE(r.initResult);
    EXPECT_EQ(named(r.outputs, "Para9").value.array, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The optional has to hold an empty string, which is different from holding no text.
    EXPECT_EQ(named(r.outputs, "Para6").value.text, std::optional<std::string>(""));
    EXPECT_EQ(named(r.inputs, "Para2").value.text, std::optional<std::string>("apples"));

    // After the run the descriptor must not keep what the run put there: the array pointer is null
    // again and Para2 reads "bananas", not the override "apples". Para6 keeps a non-null empty
    // string.
    ZAV_PARAM *para9 = getParamByName(sample, "Para9");
    ZAV_PARAM *para2 = getParamByName(sample, "Para2");
    ZAV_PARAM *para6 = getParamByName(sample, "Para6");
    EXPECT_EQ(para9->value.intArrayValue, nullptr);
    EXPECT_STREQ(para2->value.charValue, "bananas");
    ASSERT_NE(para6->value.charValue, nullptr);
    EXPECT_STREQ(para6->value.charValue, "");
}

TEST(Run, MemoryPatternsAndTheErrorHolder)
{
    ZAV_DESCRIPTOR *memory = test("memory");
    // An error set before the run must not be reported as the run's own, or the passing run below
    // would carry it.
    zavError("left over from before");
    RunResult ok = runTest(memory, planInputs(memory, {"count=4096", "testName=walking-ones"}), OnInitZero::Run);
    EXPECT_EQ(ok.verdict, Verdict::Pass);
    EXPECT_FALSE(ok.error.has_value());

    // planInputs accepts this text since the parameter is a string; the test itself rejects it, so
    // the outcome is a Fail verdict with an error and not a BadInput.
    RunResult bad = runTest(memory, planInputs(memory, {"testName=nonsense"}), OnInitZero::Run);
    EXPECT_EQ(bad.verdict, Verdict::Fail);
    ASSERT_TRUE(bad.error.has_value());
    EXPECT_NE(bad.error->find("unknown testName \"nonsense\""), std::string::npos) << *bad.error;
}

// A hand-made test exercising what the runner attaches and resets.
namespace probe {

// Static storage keeps the text valid after entry returns, when the runner reads it through the
// pointer.
char ownText[] = "flasher id 42";
int entries = 0;

// The last element, with an empty name, is not counted in the descriptor's 5 parameters. entry
// addresses the others by index, so their order matters.
ZAV_PARAM params[] = {
    {"uvolt", "input", "unsignedInt", "5000", "-5000", "0", "1", {.intValue = 0}, 1},
    {"copied", "output", "string", nullptr, nullptr, nullptr, "1", {.charValue = nullptr}, 1},
    {"own", "output", "string", nullptr, nullptr, nullptr, "1", {.charValue = nullptr}, 1},
    {"count", "output", "unsignedInt", nullptr, nullptr, nullptr, "1", {.intValue = 0}, 1},
    {"wave", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "300", {.intArrayValue = nullptr}, 300},
    {"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {.intValue = 0}, 0},
};

BOOLEAN initOne(ZAV_DESCRIPTOR *)
{
    return 1;
}
BOOLEAN initZero(ZAV_DESCRIPTOR *)
{
    return 0;
}

// Passes only when every buffer is attached, zeroed and reset; fills the
// whole string buffer without a terminator and the whole array.
BOOLEAN entry(ZAV_DESCRIPTOR *d)
{
    // Counted before the checks, so a failing entry still shows up as having run.
    entries++;
    ZAV_PARAM *p = d->params;
    // 4294962296 is the stored form of uvolt=-5000. The count must be 0 here although the previous
    // run left 7 in it.
    bool ok = p[0].value.intValue == 4294962296u && p[3].value.intValue == 0 && p[1].value.charValue != nullptr &&
              p[1].value.charValue[0] == '\0' && p[4].value.intArrayValue != nullptr;
    // Testing ok first keeps the loop from reading a null array.
    for (uint32_t i = 0; ok && i < p[4].arrayLength; i++) ok = p[4].value.intArrayValue[i] == 0;
    if (!ok) return 0;
    // With no terminator in the buffer, the runner must stop reading at kStringOutputBytes.
    std::memset(p[1].value.charValue, 'x', kStringOutputBytes);
    // Replaces the pointer the runner attached, so the reported text must come from where the
    // pointer leads after the run.
    p[2].value.charValue = ownText;
    p[3].value.intValue = 7;
    for (uint32_t i = 0; i < p[4].arrayLength; i++) p[4].value.intArrayValue[i] = i;
    return 1;
}

ZAV_DESCRIPTOR descriptor = {"probe", "attachments", 1, 0, 0, 0, nullptr, 0, 5, params, initOne, entry, 0};

}  // namespace probe

TEST(Run, BuffersAreAttachedZeroedAndOutputsResetOnEveryRun)
{
    // The second pass is the real check: entry fails if the x bytes, the 7 or the wave values of
    // the first run are still there.
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        RunResult r = runTest(&probe::descriptor, planInputs(&probe::descriptor, {"uvolt=-5000"}), OnInitZero::Run);
        ASSERT_EQ(r.verdict, Verdict::Pass);
        // Reported as signed again, although the descriptor held 4294962296.
        EXPECT_EQ(named(r.inputs, "uvolt").value.number, -5000);
        EXPECT_EQ(named(r.outputs, "copied").value.text, std::string(kStringOutputBytes, 'x'));
        EXPECT_EQ(named(r.outputs, "own").value.text, std::optional<std::string>("flasher id 42"));
        EXPECT_EQ(named(r.outputs, "count").value.number, 7);
        const std::vector<uint32_t> &wave = named(r.outputs, "wave").value.array;
        ASSERT_EQ(wave.size(), 300u);
        EXPECT_EQ(wave[299], 299u);
    }
}

TEST(Run, InitReturningZeroSkipsOrRunsAsAsked)
{
    // The descriptor is shared with the other probe test, so initOne has to be put back once both
    // runs are done.
    probe::descriptor.initPt = probe::initZero;
    probe::entries = 0;
    RunResult skipped = runTest(&probe::descriptor, planInputs(&probe::descriptor, {"uvolt=-5000"}), OnInitZero::Skip);
    EXPECT_EQ(skipped.verdict, Verdict::Skipped);
    EXPECT_EQ(probe::entries, 0);
    EXPECT_TRUE(skipped.outputs.empty());

    RunResult ran = runTest(&probe::descriptor, planInputs(&probe::descriptor, {"uvolt=-5000"}), OnInitZero::Run);
    probe::descriptor.initPt = probe::initOne;
    EXPECT_FALSE(ran.initResult);
    EXPECT_EQ(ran.verdict, Verdict::Pass);
    // The counter spans both runs: none from the skipped one, one from this.
    EXPECT_EQ(probe::entries, 1);
}
