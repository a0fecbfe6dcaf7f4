/* Builds a header through the library from C, so that the header and the
 * library stay usable by C callers. */
#include "c_caller.h"

#include "linkframe.h"

uint32_t c_caller_build(unsigned char pkt[8])
{
    if (linkframe_setLen(pkt, 12) != 0) return 0;
    linkframe_setFlags(pkt, LINKFRAME_KIND_CTRL);
    linkframe_setSeq(pkt, 0x7001);
    ((unsigned char *)linkframe_data(pkt))[0] = 0x5A;
    return linkframe_len(pkt) | linkframe_flags(pkt) << 12 | linkframe_seqn(pkt) << 16;
}
