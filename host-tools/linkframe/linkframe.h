/* linkframe: the 32-bit header word of the readout link's software packets,
 * and the readout driver's tables (accepted card firmware versions, register
 * names, protocol message names, error texts).
 *
 * A packet is a header word in the host's byte order (little-endian)
 * followed, at byte offset 4, by its data:
 *   bits  0-11  length
 *   bits 12-15  flags; the packet kind is bits 12-14, bit 15 is written but
 *               never read
 *   bits 16-31  sequence number (the half-word at byte offset 2)
 * Every operation takes a pointer to the start of a packet; it needs no
 * alignment. Plain C functions: callable from C and C++. */
#ifndef LINKFRAME_H
#define LINKFRAME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest length the header holds (12 bits). */
#define LINKFRAME_MAX_LEN 4095u
/* Bytes of the header word; the data start this far into the packet. */
#define LINKFRAME_HEADER_BYTES 4

/* Packet kinds, the values of bits 12-14. 0, 6 and 7 have no kind. */
enum {
    LINKFRAME_KIND_ACK = 1,    /* acknowledgement */
    LINKFRAME_KIND_SYNFIN = 2, /* connection set-up or tear-down */
    LINKFRAME_KIND_CTRL = 3,   /* control */
    LINKFRAME_KIND_IC = 4,
    LINKFRAME_KIND_CI = 5
};

/* Sets bits 0-11 to len and returns 0. A len above LINKFRAME_MAX_LEN would
 * spill into the flags and the sequence number: it is refused, the header
 * is left as it was and the result is -1. */
int linkframe_setLen(void *pkt, uint32_t len);
/* Stores the low 16 bits of seq in bits 16-31; bits 0-15 stay. */
void linkframe_setSeq(void *pkt, uint32_t seq);
/* Stores flags & 0xF in bits 12-15; all other bits stay. */
void linkframe_setFlags(void *pkt, uint32_t flags);

/* Bits 0-11, 0 to 4095. */
uint32_t linkframe_len(const void *pkt);
/* Bits 12-14 (bit 15 is not read), 0 to 7. */
uint32_t linkframe_flags(const void *pkt);
/* Bits 16-31, 0 to 65535. */
uint32_t linkframe_seqn(const void *pkt);

/* 1 when bits 12-14 hold the kind, else 0. */
int linkframe_isack(const void *pkt);
int linkframe_issynfin(const void *pkt);
int linkframe_isctrl(const void *pkt);
int linkframe_isic(const void *pkt);
int linkframe_isci(const void *pkt);

/* The packet's data: LINKFRAME_HEADER_BYTES past its start. */
void *linkframe_data(void *pkt);

/* The card firmware versions the driver accepts: how many, the one at
 * index i (0 when i is outside the table), and whether version is one. */
int linkframe_firmwareCount(void);
uint32_t linkframe_firmwareVersion(int i);
int linkframe_firmwareOk(uint32_t version);

/* The card's register names by register index. The table has 32 entries,
 * the last one null (its end); an index outside it also gives null. */
int linkframe_regCount(void);
const char *linkframe_regName(int index);

/* The communications protocol's message kinds by protocol code, 16
 * entries; null for a code outside the table. */
int linkframe_protoCount(void);
const char *linkframe_protoName(int code);

/* The driver's error texts by error code, 70 entries (codes 0 to 69); null
 * for a code outside the table. */
int linkframe_errCount(void);
const char *linkframe_errText(int code);

#ifdef __cplusplus
}

/* The data of a packet seen through a pointer to const. */
inline const void *linkframe_data(const void *pkt)
{
    return static_cast<const unsigned char *>(pkt) + LINKFRAME_HEADER_BYTES;
}
#endif

#endif /* LINKFRAME_H */
