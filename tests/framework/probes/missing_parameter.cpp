// The last parameter "lower" left out: must not compile.
#include "marshal_probe_entry.h"

BOOLEAN marshal_probeEntry(ZAV_DESCRIPTOR *, BOOLEAN, const char *, uint32_t, ULONG, BOOLEAN *, char **, uint32_t *,
                           ULONG *, uint32_t *)
{
    return 1;
}
