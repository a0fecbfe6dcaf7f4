// The limit language of the report statements: what each limit says, how
// it is evaluated on a run's values, and by how much it held or failed.
#include "limitlang.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using namespace zavlimits;

namespace {

// The flags after each name read output, array, string: "level" is an input, "trace" an array
// output, "label" a string output. A limit may only name a parameter from this table.
const std::vector<ParamInfo> kParams = {
    {"level", false, false, false},
    {"count", true, false, false},
    {"trace", true, true, false},
    {"label", true, false, true},
};

// The Report lives only for this call, so the limit is returned by value. at(0) throws when the
// line stored no limit, which ends the test instead of reading past the end.
Limit limitOf(const std::string &line)
{
    Report r;
    parseStatement(line, kParams, r);
    return r.limits.at(0);
}

}  // namespace

TEST(LimitLanguage, LimitsReadAsWrittenAndEvaluateWithTheirMargin)
{
    // The bindings hold a pointer to this vector, so it has to outlive b.
    std::vector<uint32_t> trace = {3, 9, 1, 4};
    Bindings b;
    b.scalars = {{"level", 5}, {"count", 7}};
    b.arrays = {{"trace", &trace}};
    const struct {
        const char *line;
        // Text rebuilt from the parsed limit: the quoted name goes, the subject defaults to the
        // named output, a trailing comment is dropped, and two bounds turn into a range with the
        // lower one first.
        const char *text;
        Held held;
        // Distance to the nearest failing or passing edge, negative beyond it. With two bounds the
        // smaller distance counts: for 400 < 7 <= 699 they are -393 and 692, so -393. Zero alone
        // decides nothing: 7 < 7 fails and 7 == 7 holds, both with margin 0.
        double margin;
    } cases[] = {
        {"limit \"count\" <= 9", "count <= 9", Held::Yes, 2},
        {"limit \"count\" < 7", "count < 7", Held::No, 0},
        {"limit \"count\" > 400 <= 699", "400 < count <= 699", Held::No, -393},
        {"limit \"count\" >= 1 < 8", "1 <= count < 8", Held::Yes, 1},
        {"limit \"count\" >= level", "count >= level", Held::Yes, 2},
        {"limit \"count\" max(trace) <= 1022", "max(trace) <= 1022", Held::Yes, 1013},
        {"limit \"count\" min(trace) >= 1", "min(trace) >= 1", Held::Yes, 0},
        {"limit \"count\" min(trace) != 0", "min(trace) != 0", Held::Yes, 1},
        {"limit \"count\" <= 0.95 * level + 2", "count <= 0.95 * level + 2", Held::No, -0.25},
        {"limit \"count\" > if(level == 5, 6, 8)", "count > if(level == 5, 6, 8)", Held::Yes, 1},
        {"limit \"count\" abs(count - 10) <= 2", "abs(count - 10) <= 2", Held::No, -1},
        {"limit \"count\" == 7", "count == 7", Held::Yes, 0},
        {"limit \"count\" != 7", "count != 7", Held::No, 0},
        {"limit \"count\" (count - 1) * 2 == 12", "(count - 1) * 2 == 12", Held::Yes, 0},
        {"limit \"count\" count - (level - 1) == 3", "count - (level - 1) == 3", Held::Yes, 0},
        {"limit \"count\" floor(level / 2) < trunc(-2.5) + 6", "floor(level / 2) < trunc(-2.5) + 6", Held::Yes, 2},
        {"limit \"count\" max(count, level, 12) <= 12", "max(count, level, 12) <= 12", Held::Yes, 0},
        // Just below 160 in double precision, 160 once held in single precision.
        {"limit \"count\" floor((128 * 2.5 / 1023 - 819 * 5 / 4095 + 1) / 2 * 1023) == 159",
         "floor((128 * 2.5 / 1023 - 819 * 5 / 4095 + 1) / 2 * 1023) == 159", Held::Yes, 0},
        {"limit \"count\" floor(single((128 * 2.5 / 1023 - 819 * 5 / 4095 + 1) / 2 * 1023)) == 160",
         "floor(single((128 * 2.5 / 1023 - 819 * 5 / 4095 + 1) / 2 * 1023)) == 160", Held::Yes, 0},
        {"limit \"count\" <= 9 # a comment", "count <= 9", Held::Yes, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Limit l = limitOf(c.line);
        EXPECT_EQ(limitText(l), c.text);
        Outcome o = evaluate(l, b);
        EXPECT_EQ(o.held, c.held);
        // The margin is optional, so its presence is asserted before it is dereferenced below.
        ASSERT_TRUE(o.margin.has_value());
        // Compared within a few units in the last place, since bounds such as 0.95 * 5 + 2 need
        // not come out exact in binary.
        EXPECT_DOUBLE_EQ(*o.margin, c.margin);
    }
}

TEST(LimitLanguage, HistogramMomentsAreTheBinMeanAndSampleSpread)
{
    // Two entries in bin 1 and two in bin 3: mean bin 2, spread sqrt(4/3).
    std::vector<uint32_t> histogram = {0, 2, 0, 2};
    // "count" gets no value here: the limits below bring their own subject, so the quoted name
    // only says which output they belong to.
    Bindings b;
    b.arrays = {{"trace", &histogram}};
    Outcome mean = evaluate(limitOf("limit \"count\" hist_mean(trace) > 1.5 < 2.5"), b);
    EXPECT_EQ(mean.held, Held::Yes);
    EXPECT_DOUBLE_EQ(*mean.measured, 2.0);
    Outcome rms = evaluate(limitOf("limit \"count\" hist_rms(trace) < 1.2"), b);
    EXPECT_EQ(rms.held, Held::Yes);
    EXPECT_DOUBLE_EQ(*rms.measured, std::sqrt(4.0 / 3.0));

    // Below two entries the figures do not exist: every comparison fails.
    std::vector<uint32_t> lone = {0, 1, 0, 0};
    b.arrays = {{"trace", &lone}};
    // The != line matters most: in plain C++ NaN != 0 is true, so the evaluation has to fail a NaN
    // explicitly instead of trusting the operator.
    for (const char *line : {"limit \"count\" hist_mean(trace) != 0", "limit \"count\" hist_rms(trace) < 100"}) {
        Outcome o = evaluate(limitOf(line), b);
        EXPECT_EQ(o.held, Held::No) << line;
        EXPECT_TRUE(std::isnan(*o.measured)) << line;
    }
}

// Mean and rms arrive with their fractions cut off, so a mean of 158 stands for values from 158 up
// to just below 159. The verdict is Yes or No only where such fractions cannot change it, and Open
// otherwise. With 50 captures k is 0 and k (rms + 1) + 2 is 2, so a maximum of 160 against a mean
// of 158 already fails.
TEST(LimitLanguage, TheKSigmaRuleDecidesOnlyWhatTheTruncatedFiguresAllow)
{
    const struct {
        const char *name;
        double min, max, mean, rms, n;
        Held held;
    } cases[] = {
        {"every capture on the mean's count", 158, 158, 158, 0, 1000, Held::Yes},
        {"a maximum one count up may lie either side of mean + 1", 157, 159, 158, 0, 1000, Held::Open},
        {"a maximum beyond k (rms + 1) + 2 fails whatever the fractions", 158, 166, 158, 0, 1000, Held::No},
        {"k (rms + 1) + 2 minus one count is still open", 158, 165, 158, 0, 1000, Held::Open},
        {"a minimum far below fails", 140, 158, 158, 0, 1000, Held::No},
        {"below 100 captures k is 0", 158, 158, 158, 0, 50, Held::Yes},
        {"below 100 captures, two counts up fails", 158, 160, 158, 0, 50, Held::No},
        {"a wide spread allows a far maximum", 150, 166, 158, 2, 1000, Held::Yes},
        {"a negative figure stored as unsigned is not judged", 4294967295, 158, 158, 0, 1000, Held::Open},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bindings b;
        // The maximum and the number of captures come in through parameters and the other three
        // figures as literals, so the rule is tried with both kinds of argument.
        b.scalars = {{"level", c.n}, {"count", c.max}};
        Limit l = limitOf("limit \"count\" k_sigma_outliers(" + zavlimits::numberText(c.min) + ", count, " +
                          zavlimits::numberText(c.mean) + ", " + zavlimits::numberText(c.rms) + ", level)");
        Outcome o = evaluate(l, b);
        EXPECT_EQ(o.held, c.held);
        // A rule compares no single value with a bound, so it leaves measured empty and explains
        // itself in detail.
        EXPECT_FALSE(o.measured.has_value());
        EXPECT_NE(o.detail.find("captures"), std::string::npos) << o.detail;
    }
}
