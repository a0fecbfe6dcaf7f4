// "flag" is a boolean but taken as a 32-bit number: must not compile.
#include "marshal_probe_entry.h"

BOOLEAN marshal_probeEntry(ZAV_DESCRIPTOR *, uint32_t, const char *, uint32_t, ULONG, BOOLEAN *, char **, uint32_t *,
                           ULONG *, uint32_t *, BOOLEAN)
{
    return 1;
}
