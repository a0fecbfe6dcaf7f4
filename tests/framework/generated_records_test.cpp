// The generator's records: initial values of every class and type, the
// descriptor fields, and the terminator.
#include "ZavSample_defs.h"
#include "marshal_probe_defs.h"
#include "memory_defs.h"
#include "hal/KEB_MB_fpga.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

// Null kept apart from "".
std::optional<std::string> text(const char *s)
{
    // Constructing a std::string from null is undefined, so null becomes nullopt. A null field
    // then differs from an empty one in the comparisons below.
    return s ? std::optional<std::string>(s) : std::nullopt;
}

// One expected record. A null pointer here demands a null field in the table, while "" demands an
// empty string. The size is given twice because the record holds it as text and as a number, such
// as "10" and 10.
struct Row {
    const char *name, *klass, *type, *max, *min, *def, *size;
    uint32_t arrayLength;
};

// Compares the records with the rows by position, so order counts, then requires the terminator
// directly after the last row. A surplus record therefore fails just as a changed one does.
void expectTable(const ZAV_PARAM *params, std::initializer_list<Row> rows)
{
    size_t i = 0;
    for (const Row &r : rows) {
        // The checks below are the same lines for every row, so the row's name is added to a
        // failure message to tell which record was wrong.
        SCOPED_TRACE(r.name);
        const ZAV_PARAM &p = params[i++];
        EXPECT_EQ(text(p.name), text(r.name));
        EXPECT_EQ(text(p.class_), text(r.klass));
        EXPECT_EQ(text(p.type), text(r.type));
        EXPECT_EQ(text(p.maxValue), text(r.max));
        EXPECT_EQ(text(p.minValue), text(r.min));
        EXPECT_EQ(text(p.defValue), text(r.def));
        EXPECT_EQ(text(p.arraySize), text(r.size));
        EXPECT_EQ(p.arrayLength, r.arrayLength);
    }
    // After the loop i equals the number of rows. The terminator is recognised by its empty name,
    // not by a null one, and its other fields checked here are null or zero.
    const ZAV_PARAM &end = params[i];
    EXPECT_STREQ(end.name, "");
    EXPECT_EQ(end.class_, nullptr);
    EXPECT_EQ(end.type, nullptr);
    EXPECT_EQ(end.defValue, nullptr);
    EXPECT_EQ(end.arraySize, nullptr);
    EXPECT_EQ(end.value.intArrayValue, nullptr);
    EXPECT_EQ(end.arrayLength, 0u);
}

// The tables are global and this test reads their initial values, so it has to run before the
// ZavSample run at the end, which stores 77 in Para7 and sets Para9's array pointer.
TEST(GeneratedRecords, ExampleTableAndInitialValues)
{
    expectTable(ZavSample_params, {
                                      {"Para1", "input", "boolean", nullptr, nullptr, "false", "1", 1},
                                      {"Para2", "input", "string", nullptr, nullptr, "bananas", "1", 1},
                                      {"Para3", "input", "unsignedInt", "1000", "0", "0", "1", 1},
                                      {"Para4", "input", "unsignedLong", "281474976710656", "0", "0", "1", 1},
                                      {"Para5", "output", "boolean", nullptr, nullptr, nullptr, "1", 1},
                                      {"Para6", "output", "string", nullptr, nullptr, nullptr, "1", 1},
                                      {"Para7", "output", "unsignedInt", nullptr, nullptr, nullptr, "1", 1},
                                      {"Para8", "output", "unsignedLong", nullptr, nullptr, nullptr, "1", 1},
                                      {"Para9", "output", "unsignedIntArray", nullptr, nullptr, nullptr, "10", 10},
                                  });
    EXPECT_EQ(ZavSample_params[0].value.boolValue, 0);
    // A string input points at the very text its default holds.
    EXPECT_EQ(ZavSample_params[1].value.charValue, ZavSample_params[1].defValue);
    EXPECT_EQ(ZavSample_params[2].value.intValue, 0u);
    EXPECT_EQ(ZavSample_params[3].value.longValue, 0u);
    EXPECT_EQ(ZavSample_params[4].value.boolValue, 0);
    // A string output starts as an empty string, not null, so its text can be read before any run
    // has written it.
    ASSERT_NE(ZavSample_params[5].value.charValue, nullptr);
    EXPECT_STREQ(ZavSample_params[5].value.charValue, "");
    EXPECT_EQ(ZavSample_params[6].value.intValue, 0u);
    // An array output has no storage of its own at first: the caller must attach a buffer before
    // running the entry.
    EXPECT_EQ(ZavSample_params[8].value.intArrayValue, nullptr);
}

TEST(GeneratedRecords, ExampleDescriptor)
{
    const ZAV_DESCRIPTOR &d = ZavSample_descriptor;
    EXPECT_STREQ(d.name, "ZavSample");
    EXPECT_STREQ(d.desc,
                 "This defines a test that gives example of how to define, in XML, the different parts of a test.");
    EXPECT_EQ(d.majorVersion, 1);
    EXPECT_EQ(d.minorVersion, 0);
    EXPECT_EQ(d.testRunnable, 0);
    EXPECT_EQ(d.passed, 0);
    EXPECT_EQ(d.boardID, nullptr);
    EXPECT_EQ(d.fpgaDependencies, 1021u);
    // The same field is checked as a plain number and as the mask built from the header's
    // constants, so a change to either side alone shows up here.
    EXPECT_EQ(d.fpgaDependencies, unsigned(KEB_HAL_FPGA_COMP_ALL & ~KEB_HAL_FPGA_COMP_COM_DP));
    EXPECT_EQ(d.nParams, 9);
    EXPECT_EQ(d.params, ZavSample_params);
    EXPECT_EQ(d.initPt, &ZavSampleInit);
    // entryPt takes only the descriptor, which is why it holds the local entry and not the one
    // with a full parameter list.
    EXPECT_EQ(d.entryPt, &ZavSampleEntryLocal);
    EXPECT_EQ(d.isInit, 0);
}

TEST(GeneratedRecords, MemoryTableEmptyBoundsMeanNoBound)
{
    // The address row has "" for both bounds where the string row has null, and expectTable keeps
    // the two apart.
    expectTable(memory_params, {
                                   {"loopCount", "input", "unsignedInt", "1000", "1", "1", "1", 1},
                                   {"count", "input", "unsignedInt", "16777216", "1", "1024", "1", 1},
                                   {"address", "input", "unsignedInt", "", "", "0", "1", 1},
                                   {"testName", "input", "string", nullptr, nullptr, "stuck-address", "1", 1},
                               });
    EXPECT_EQ(memory_params[1].value.intValue, 1024u);
    EXPECT_STREQ(memory_params[3].value.charValue, "stuck-address");
    EXPECT_STREQ(memory_descriptor.desc, "Memory Tests");
    EXPECT_EQ(memory_descriptor.nParams, 4);
    EXPECT_EQ(memory_descriptor.fpgaDependencies, 0u);
}

// Reads defaults that the marshalling tests later overwrite, so it must run before them.
TEST(GeneratedRecords, BooleanDefaultsAndNumbers)
{
    EXPECT_EQ(marshal_probe_params[0].value.boolValue, 1);  // "true"
    EXPECT_EQ(marshal_probe_params[9].value.boolValue, 0);  // "False"
    EXPECT_EQ(marshal_probe_params[2].value.intValue, 7u);
    // Bounds stay as text, so "-5" is kept as written even beside an unsigned value.
    EXPECT_STREQ(marshal_probe_params[2].minValue, "-5");
    EXPECT_EQ(marshal_probe_params[3].value.longValue, 42u);
    EXPECT_EQ(marshal_probe_descriptor.majorVersion, 2);
    EXPECT_EQ(marshal_probe_descriptor.minorVersion, 3);
    EXPECT_EQ(marshal_probe_descriptor.fpgaDependencies, 4u);
    EXPECT_EQ(marshal_probe_descriptor.nParams, 10);
}

}  // namespace

// The probe's routines, defined here so the marshalling can be observed.
namespace probe {
// The arguments of the latest probe call, overwritten by each call. Outputs are kept as addresses
// so that a test can compare them with the fields inside the records. The -1 starts differ from
// both ordinary boolean values.
struct Seen {
    BOOLEAN flag = -1, lower = -1;
    const char *text = nullptr;
    uint32_t count = 0;
    ULONG wide = 0;
    BOOLEAN *ok = nullptr;
    char **label = nullptr;
    uint32_t *total = nullptr;
    ULONG *big = nullptr;
    uint32_t *samples = nullptr;
    int calls = 0;
} seen;
// What the probe entry returns next. It keeps its value between tests, so a test that depends on
// it sets it first.
BOOLEAN verdict = 1;
// Static storage, because the label output still points here after the entry has returned.
char result[] = "written";
}  // namespace probe

BOOLEAN marshal_probeInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

// Records its arguments, then writes every output. The samples pointer must already refer to at
// least four elements. The input lower comes last, after the outputs, so the parameter order is
// not grouped by class.
BOOLEAN marshal_probeEntry(ZAV_DESCRIPTOR *, BOOLEAN flag, const char *text, uint32_t count, ULONG wide, BOOLEAN *ok,
                           char **label, uint32_t *total, ULONG *big, uint32_t *samples, BOOLEAN lower)
{
    // The list follows the member order of Seen, not that of the parameters, so lower moves up
    // beside flag. The old call count is read before the assignment replaces it.
    probe::seen = {flag, lower, text, count, wide, ok, label, total, big, samples, probe::seen.calls + 1};
    *ok = 1;
    *label = probe::result;
    *total = count + 1;
    *big = wide * 2;
    for (uint32_t i = 0; i < 4; i++) samples[i] = 10 * i;
    return probe::verdict;
}

namespace {

// Returns the live record, so writing through the reference changes what the next run receives.
// The name must exist, since the lookup gives null for an unknown one.
ZAV_PARAM &param(const char *name)
{
    return *getParamByName(&marshal_probe_descriptor, name);
}

TEST(Marshalling, InputsByValueOutputsByAddressArraysByPointer)
{
    uint32_t buffer[4] = {};
    param("samples").value.intArrayValue = buffer;
    param("count").value.intValue = 5;
    param("wide").value.longValue = 4000000000u;
    char words[] = "operator text";
    param("text").value.charValue = words;
    probe::verdict = 1;

    EXPECT_EQ(marshal_probe_descriptor.entryPt(&marshal_probe_descriptor), 1);

    EXPECT_EQ(probe::seen.flag, 1);
    EXPECT_EQ(probe::seen.lower, 0);
    // Compares pointers, not characters: the entry receives the very text the record points at.
    EXPECT_EQ(probe::seen.text, words);
    EXPECT_EQ(probe::seen.count, 5u);
    EXPECT_EQ(probe::seen.wide, 4000000000u);
    // Each scalar output's address lies inside its own record, so what the entry writes is there
    // without any copying back.
    EXPECT_EQ(probe::seen.ok, &param("ok").value.boolValue);
    EXPECT_EQ(probe::seen.label, &param("label").value.charValue);
    EXPECT_EQ(probe::seen.total, &param("total").value.intValue);
    EXPECT_EQ(probe::seen.big, &param("big").value.longValue);
    EXPECT_EQ(probe::seen.samples, buffer);
    // What the entry wrote is in the records afterwards.
    EXPECT_EQ(param("ok").value.boolValue, 1);
    EXPECT_STREQ(param("label").value.charValue, "written");
    EXPECT_EQ(param("total").value.intValue, 6u);
    // Doubling 4000000000 gives 8000000000, which wraps to 3705032704 in 32 bits.
    EXPECT_EQ(param("big").value.longValue, 8000000000u % 4294967296u);
    EXPECT_EQ(buffer[3], 30u);
}

TEST(Marshalling, VerdictReturnedUnchanged)
{
    uint32_t buffer[4] = {};
    param("samples").value.intArrayValue = buffer;
    // The probe sets its ok output to 1 in both rounds, so a returned 0 shows that the verdict
    // does not come from that output.
    for (BOOLEAN v : {BOOLEAN(0), BOOLEAN(1)}) {
        probe::verdict = v;
        EXPECT_EQ(marshal_probe_descriptor.entryPt(&marshal_probe_descriptor), v);
    }
}

TEST(Marshalling, BooleanInputIsTheByteInBoolValue)
{
    uint32_t buffer[4] = {};
    param("samples").value.intArrayValue = buffer;
    // A runner writing a whole word leaves only its low byte in boolValue.
    param("flag").value.intValue = 0x100;
    marshal_probe_descriptor.entryPt(&marshal_probe_descriptor);
    // The word 0x100 is nonzero but its low byte is 0, so the flag arrives as false.
    EXPECT_EQ(probe::seen.flag, 0);
    param("flag").value.boolValue = -1;
    marshal_probe_descriptor.entryPt(&marshal_probe_descriptor);
    // The byte is passed as it is, with its sign: -1 is not folded to 1.
    EXPECT_EQ(probe::seen.flag, -1);
}

TEST(GetParamByName, FindsEveryNameAndNothingElse)
{
    for (ZAV_PARAM *p = marshal_probe_params; p->name[0] != '\0'; ++p)
        EXPECT_EQ(getParamByName(&marshal_probe_descriptor, p->name), p) << p->name;
    EXPECT_EQ(getParamByName(&marshal_probe_descriptor, "Flag"), nullptr);
    // The terminator's name is also empty, so this shows that the search stops before matching it.
    EXPECT_EQ(getParamByName(&marshal_probe_descriptor, ""), nullptr);
    EXPECT_EQ(getParamByName(&marshal_probe_descriptor, "nonsense"), nullptr);
}

TEST(ZavSample, RunThroughDescriptorFillsPara9AndKeepsScalars)
{
    uint32_t para9[10];
    // Filling with 0xff makes each element differ from its expected value, including element 0,
    // which a zeroed buffer would already match.
    std::memset(para9, 0xff, sizeof para9);
    ZavSample_params[8].value.intArrayValue = para9;
    // A marker in an output that the entry leaves alone; finding 77 afterwards shows that neither
    // the init nor the entry reset it.
    ZavSample_params[6].value.intValue = 77;
    EXPECT_EQ(ZavSample_descriptor.initPt(&ZavSample_descriptor), 1);
    EXPECT_EQ(ZavSample_descriptor.entryPt(&ZavSample_descriptor), 1);
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(para9[i], i);
    EXPECT_EQ(ZavSample_params[6].value.intValue, 77u);
    EXPECT_STREQ(ZavSample_params[5].value.charValue, "");
}

}  // namespace
