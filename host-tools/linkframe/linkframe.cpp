// linkframe: the link packet's header word and the readout driver's tables.
#include "linkframe.h"

#include <bit>
#include <cstring>

// The sequence number is the half-word at byte offset 2 only when the
// header word's low bytes come first.
static_assert(std::endian::native == std::endian::little, "the header word is little-endian, in the host's order");

namespace {

// The length, flags and sequence masks share no bit and together cover all 32, so the three
// setters can be called in any order without disturbing each other.
constexpr uint32_t kLenMask = 0x00000FFFu;
constexpr unsigned kFlagsShift = 12;
constexpr uint32_t kFlagsMask = 0xFu << kFlagsShift;  // as written, bit 15 included
// Applied after the shift down, unlike the other masks, which are applied to bits in their place
// in the word.
constexpr uint32_t kKindBits = 0x7u;                  // as read, bits 12-14
constexpr unsigned kSeqShift = 16;
constexpr uint32_t kSeqMask = 0xFFFFu << kSeqShift;

// The header word, read and written through memcpy: a packet need not be
// aligned.
uint32_t load(const void *pkt)
{
    // Going through a local copy also avoids reading the packet's bytes through a uint32_t
    // pointer, which the language's aliasing rules may forbid. The packet must have at least four
    // readable bytes.
    uint32_t word;
    memcpy(&word, pkt, sizeof word);
    return word;
}

void store(void *pkt, uint32_t word)
{
    memcpy(pkt, &word, sizeof word);
}

// Replaces the bits of mask in the header with value (already in place).
void put(void *pkt, uint32_t mask, uint32_t value)
{
    // Clears the field, then fills it. With the header 0x00071005, mask 0xFFF and value 0x64, the
    // cleared word is 0x00071000 and the result 0x00071064. Bits of value outside mask are
    // dropped, so a setter cannot touch a neighbouring field. The read and the write are separate
    // steps: two threads setting fields of one packet need a lock of their own.
    store(pkt, (load(pkt) & ~mask) | (value & mask));
}

// 1 when bits 12-14 hold kind.
int isKind(const void *pkt, uint32_t kind)
{
    // Compares the whole three-bit number, not single bits: kind 3 is neither 1 nor 2, though it
    // has the bits of both. Bit 15 does not count, so a packet given flags 9 (binary 1001) reads
    // as kind 1.
    return linkframe_flags(pkt) == kind ? 1 : 0;
}

// The card firmware versions the driver accepts.
const uint32_t kh_firmware_ok[] = {5238, 2679, 65897, 65905};  // 0x1476, 0xA77, 0x10169, 0x10171

// The card's register names by register index; null marks the end.
const char *const kh_reginame[] = {
    "CTRL", "GSTAT",   "DSTAT", "TTSIC",   "RTSIC", "INTEN", "KEBS", "MRAR",   // 0-7
    "MRTC", "MWAR",    "MWTC",  "CKCT",    "DATE",  "CURL",  "DCUR", "FLASH",  // 8-15
    "MBF0", "MBF1",    "MBF2",  "MBF3",    "MBF4",  "MBF5",  "MBF6", "MBF7",   // 16-23
    "KEBC", "unused!", "TCSIC", "unused!", "KEBID", "DCREV", "FREV", nullptr,  // 24-31
};

// The communications protocol's message kinds by protocol code.
const char *const kh_comprot[] = {
    "unused!", "ZAV",    "EOF",   "IDREQ",   // 0-3
    "unused!", "DRREQ",  "DRAND", "DRBT",    // 4-7
    "MRWB",    "MRNB",   "MRWE",  "COMRES",  // 8-11
    "BFSTAT",  "SYSRES", "TCAL",  "IDLE",    // 12-15
};

// The driver's error texts by error code.
const char *const kh_errs[] = {
    "no error occurred since last query",                                                     // 0
    "FPGA reload attempted while communications in progress",                                 // 1
    "flash write failed due to timeout",                                                      // 2
    "flash erase failed due to bad sector number",                                            // 3
    "flash erasure failed / not empty",                                                       // 4
    "write to TX FIFO failed because FIFO was full",                                          // 5
    "invalid argument passed to driver function (see kernel log for details)",                // 6
    "communications reset failed (reset bit never went low)",                                 // 7
    "KEB not detected by communications firmware",                                            // 8
    "attempt to power an unplugged channel",                                                  // 9
    "memory allocation for queue failed",                                                     // 10
    "KEB not available / not ready",                                                          // 11
    "bad minor number",                                                                       // 12
    "buffer in user space must equal the standard buffer size (see kh or kernel log)",        // 13
    "read failed from nonempty queue",                                                        // 14
    "write failed to non-full queue",                                                         // 15
    "short write to output queue",                                                            // 16
    "can't move message from output queue to sister input queue",                             // 17
    "message byte count corrupted",                                                           // 18
    "DMA setup failed",                                                                       // 19
    "DMA failed (never zeroed MWTC)",                                                         // 20
    "can't get message from output queue",                                                    // 21
    "unhandled interrupt -- you'd better call Orvik or Sefna, this is a firmware problem",    // 22
    "LYN device claims it can't do DMA",                                                      // 23
    "couldn't enable / init LYN/PCI device",                                                  // 24
    "couldn't get I/O region for LYN card",                                                   // 25
    "memory mapped I/O not supported",                                                        // 26
    "LYN card was found with bad ID",                                                         // 27
    "pointer to userspace buffer is invalid",                                                 // 28
    "invalid command written to proc file (check syntax)",                                    // 29
    "invalid argument to proc file",                                                          // 30
    "FPGA reload failed, you'll probably have to power-cycle, sorry... see kernel log",       // 31
    "couldn't get ahold of memory for a buffer",                                              // 32
    "memory test failed",                                                                     // 33
    "device is already open",                                                                 // 34
    "device has no PCI information, probably card ID is wrong",                               // 35
    "can't get an IRQ from the kernel",                                                       // 36
    "can't perform flash operation : bad command or command arg",                             // 37
    "can't get KEB ID from LYN firmware",                                                     // 38
    "invalid time calibration control string",                                                // 39
    "attempt to perform time calibration on an unplugged or unpowered channel",               // 40
    "time calibration failed due to timeout",                                                 // 41
    "time calibration event missing or corrupt",                                              // 42
    "soft reset of KEB failed (timeout)",                                                     // 43
    "soft reset attempted on unpowered KEB",                                                  // 44
    "soft reset attempted on unplugged KEB",                                                  // 45
    "soft reset attempted on uncommunicating KEB",                                            // 46
    "time calibration operation interrupted",                                                 // 47
    "hardware I/O timeout (on-the-wire protocol level error)",                                // 48
    "can't save PCI configuration space",                                                     // 49
    "can't restore PCI configuration space",                                                  // 50
    "timeout on wire pair power on",                                                          // 51
    "comms. reset attempted on unplugged or unpowered KEB",                                   // 52
    "unsupported firmware version; only FPGA load or flash programming allowed",              // 53
    "1pps reset bit already high, operation in progress or firmware error",                   // 54
    "timer not initialized first",                                                            // 55
    "timer load too late or not initialized",                                                 // 56
    "1pps timer didn't reset after load",                                                     // 57
    "1pps timer not initialized correctly",                                                   // 58
    "user interrupted before KEB acknowledged protocol re-connection/resequencing",           // 59
    "can't power on an unpowered KEB",                                                        // 60
    "user interrupted open before KEB communications reset occured",                          // 61
    "can't get control message for KEB which is not open",                                    // 62
    "too many packets in read or write",                                                      // 63
    "message too big",                                                                        // 64
    "incorrect time calibration buffer size (see /var/log/messages)",                         // 65
    "communications reset timeout on open",                                                   // 66
    "connection timeout on open (failed to synchronize w/ KEB)",                              // 67
    "command given to power on all KEBs but some or all KEBs were on; pls. power off first",  // 68
    "current read operation timed out",                                                       // 69
};

// The number of entries of a table.
template <typename T, int N>
constexpr int entries(const T (&)[N])
{
    // N is deduced from the array's type at compile time, so the result can be used in
    // static_assert; passing a pointer instead of an array does not compile.
    return N;
}

// Stops the build when a row is added or lost. A forgotten comma is caught as well, since two
// adjacent string literals join into one entry and every later index would move down by one. The
// 32 register names include the closing null. The header states these counts too, so change both
// together.
static_assert(entries(kh_firmware_ok) == 4 && entries(kh_reginame) == 32 && entries(kh_comprot) == 16 &&
              entries(kh_errs) == 70);

// The entry at index of a table, or null outside it.
template <int N>
const char *entry(const char *const (&table)[N], int index)
{
    // The lower bound matters because index is signed: -1 would otherwise read in front of the
    // table. N comes from the table passed in, so each table is held to its own size.
    return index >= 0 && index < N ? table[index] : nullptr;
}

}  // namespace

// The check comes before any write, so a refused call changes nothing. 4095 (0xFFF) is the last
// value taken; put would cut 4096 (0x1000) down to 0, and the caller would have a packet with the
// wrong length and no sign of it. Callers therefore need to look at the result.
int linkframe_setLen(void *pkt, uint32_t len)
{
    if (len > LINKFRAME_MAX_LEN) return -1;
    put(pkt, kLenMask, len);
    return 0;
}

// The shift pushes the upper half of seq out of the word, so a running counter can be passed as it
// is and wraps by itself: 65535 is stored as 65535, 65536 as 0 and 65537 as 1.
void linkframe_setSeq(void *pkt, uint32_t seq)
{
    put(pkt, kSeqMask, seq << kSeqShift);
}

void linkframe_setFlags(void *pkt, uint32_t flags)
{
    // The mask keeps excess flags out of the sequence number: 0x1F shifts to 0x1F000, and 0xF000
    // of it is stored.
    put(pkt, kFlagsMask, flags << kFlagsShift);
}

uint32_t linkframe_len(const void *pkt)
{
    return load(pkt) & kLenMask;
}

// Does not always give back what linkframe_setFlags was given: 15 is stored as 0xF000 and read as
// 7. Passing the result to the setter again therefore clears bit 15.
uint32_t linkframe_flags(const void *pkt)
{
    return (load(pkt) >> kFlagsShift) & kKindBits;
}

uint32_t linkframe_seqn(const void *pkt)
{
    // No mask is needed: shifting an unsigned word right fills the top with zeros, so 0xFFFF1064
    // gives 65535.
    return load(pkt) >> kSeqShift;
}

// This and the four tests that follow differ only in the kind they compare with. At most one of
// them gives 1 for a packet, and for kinds 0, 6 and 7 all five give 0.
int linkframe_isack(const void *pkt)
{
    return isKind(pkt, LINKFRAME_KIND_ACK);
}

int linkframe_issynfin(const void *pkt)
{
    return isKind(pkt, LINKFRAME_KIND_SYNFIN);
}

int linkframe_isctrl(const void *pkt)
{
    return isKind(pkt, LINKFRAME_KIND_CTRL);
}

int linkframe_isic(const void *pkt)
{
    return isKind(pkt, LINKFRAME_KIND_IC);
}

int linkframe_isci(const void *pkt)
{
    return isKind(pkt, LINKFRAME_KIND_CI);
}

// Computes an address and reads nothing, so the header need not be filled in yet. The pointer
// leads into the caller's own buffer and lasts as long as that does. C++ callers with a const
// packet get the inline overload in the header instead.
void *linkframe_data(void *pkt)
{
    // Steps in bytes, since standard C++ has no arithmetic on void pointers.
    return static_cast<unsigned char *>(pkt) + LINKFRAME_HEADER_BYTES;
}

int linkframe_firmwareCount(void)
{
    return entries(kh_firmware_ok);
}

// No accepted version is 0, so a result of 0 can only mean that i is outside the table.
uint32_t linkframe_firmwareVersion(int i)
{
    return i >= 0 && i < entries(kh_firmware_ok) ? kh_firmware_ok[i] : 0;
}

// The version has to equal an entry; the table is not a list of minimums. 2679 is accepted and
// 2680 is not, although 5238 is accepted again. A new firmware version therefore needs its own
// entry, and the count in the static_assert raised with it.
int linkframe_firmwareOk(uint32_t version)
{
    for (uint32_t ok : kh_firmware_ok)
        if (ok == version) return 1;
    return 0;
}

// Counts the closing null too, so a loop up to this count gets a null name at index 31 and has to
// check for it before printing.
int linkframe_regCount(void)
{
    return entries(kh_reginame);
}

// Null at 31 and null outside the table look the same to the caller. Indexes 25 and 27 are
// different: they give the text "unused!", not null.
const char *linkframe_regName(int index)
{
    return entry(kh_reginame, index);
}

int linkframe_protoCount(void)
{
    return entries(kh_comprot);
}

// Codes 0 and 4 lie inside the table and give the text "unused!", so a result that is not null
// does not show that the code names a message.
const char *linkframe_protoName(int code)
{
    return entry(kh_comprot, code);
}

// Codes run from 0 to one less than this.
int linkframe_errCount(void)
{
    return entries(kh_errs);
}

// Code 0 has a text of its own, saying that no error occurred, so null means an unknown code and
// not success. The driver's codes are positive here: a negated one such as -5 gives null. The text
// is a constant of the program, which the caller must neither change nor free.
const char *linkframe_errText(int code)
{
    return entry(kh_errs, code);
}
