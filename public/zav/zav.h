/*
 * Test module framework: the descriptor and typed parameter records that
 * every test is described by, and what the runner provides to tests.
 *
 * A test's table, descriptor and marshalling function are generated from
 * its declaration; the test's author writes only <test>Init and <test>Entry.
 */
#ifndef ZAV_H
#define ZAV_H

#include "hal/KEB_MB_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZAV_DESCRIPTOR_STRUCT ZAV_DESCRIPTOR;

/* The routine type of initPt and entryPt. */
typedef BOOLEAN (*ZAV_ROUTINE)(ZAV_DESCRIPTOR *);

/* The current value of a parameter; the member used is chosen by its type:
 * "boolean" boolValue, "string" charValue, "unsignedInt" intValue,
 * "unsignedLong" longValue (32 bits in this system), "unsignedIntArray"
 * intArrayValue. */
typedef union {
    char *charValue;
    uint32_t intValue;
    ULONG longValue;
    BOOLEAN boolValue;
    uint32_t *intArrayValue;
    ULONG *longArrayValue;
} ZAV_VALUE;

/* One parameter of a test. Bounds are decimal text: "" means no bound on
 * that side, null that no bound applies. `class_` holds "input" or
 * "output" (the trailing underscore because `class` is a C++ keyword). */
typedef struct {
    const char *name;
    const char *class_;
    const char *type;
    const char *maxValue;
    const char *minValue;
    const char *defValue;
    const char *arraySize;
    ZAV_VALUE value;
    uint32_t arrayLength;
} ZAV_PARAM;

/* One test. testRunnable, passed, boardID and isInit belong to the runner. */
struct ZAV_DESCRIPTOR_STRUCT {
    const char *name;
    const char *desc;
    int32_t majorVersion;
    int32_t minorVersion;
    BOOLEAN testRunnable;
    BOOLEAN passed;
    const char *boardID;
    uint32_t fpgaDependencies;
    int32_t nParams;
    ZAV_PARAM *params;
    ZAV_ROUTINE initPt;
    ZAV_ROUTINE entryPt;
    int32_t isInit;
};

/* Provided by the runner: the writable buffer behind a "string" output that
 * a test fills by copying a text into it (the high-voltage tests'
 * identification text) holds this many bytes, terminator included. */
#define ZAV_STRING_OUTPUT_BYTES 256

/* Provided by the runner: the parameter of `descriptor`'s table named
 * `name`, or null when the table has no such name. */
ZAV_PARAM *getParamByName(ZAV_DESCRIPTOR *descriptor, const char *name);

/* The directory of a build: its tests' descriptors, closed by null. */
extern ZAV_DESCRIPTOR *zavDirectory[];

/* Parallel to zavDirectory: 1 where the test drives the board through the
 * hardware access layer, 0 where it runs on the host alone. */
extern const BOOLEAN zavDirectoryDrivesBoard[];

#ifdef __cplusplus
}
#endif

#endif
