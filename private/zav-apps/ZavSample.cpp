/* The example test: fills its array output with 0 to 9 and passes. */
#include "ZavSample_entry.h"

BOOLEAN ZavSampleInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

/* Reads none of its inputs; the scalar outputs keep what they held. */
BOOLEAN ZavSampleEntry(ZAV_DESCRIPTOR *, BOOLEAN, const char *, uint32_t, ULONG, BOOLEAN *, char **, uint32_t *,
                       ULONG *, uint32_t *Para9)
{
    for (uint32_t i = 0; i < 10; i++) Para9[i] = i;
    return 1;
}
