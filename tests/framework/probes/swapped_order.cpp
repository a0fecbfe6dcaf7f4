// "flag" and "text" swapped: must not compile.
#include "marshal_probe_entry.h"

BOOLEAN marshal_probeEntry(ZAV_DESCRIPTOR *, const char *, BOOLEAN, uint32_t, ULONG, BOOLEAN *, char **, uint32_t *,
                           ULONG *, uint32_t *, BOOLEAN)
{
    return 1;
}
