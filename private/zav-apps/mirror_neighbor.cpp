/*
 * Local-coincidence loopback test. With the board's transmit lines looped
 * back to its receivers, nine patterns (all quiet, each line alone, and the
 * four pairs of one up line with one down line) are driven in turn through
 * the local-coincidence control register, and the receiver status is read
 * back: for each, the register is cleared, 2 us pass, the pattern is
 * written, 10 us pass, the status is read. Each pattern's counter counts
 * the repetitions that read the expected status (bits 8-15); the test
 * passes when every counter equals loop_count. The control register keeps
 * the last pattern.
 */
#include "mirror_neighbor_entry.h"

#include "hal/KEB_MB_fpga.h"
#include "hal/KEB_MB_pld.h"

namespace {

/* The two registers, as the FPGA maps them. */
constexpr ULONG kControlRegister = KEB_HAL_LC_CONTROL_REG;
constexpr ULONG kStatusRegister = KEB_HAL_LC_STATUS_REG;

/* Bits 12-15 go with every pattern; bits 8-15 of the status are compared. */
constexpr ULONG kPatternBits = 0xF000;
constexpr ULONG kStatusBits = 0xFF00;

/* Waits after clearing the lines and after driving a pattern, us. */
constexpr uint32_t kQuietUs = 2;
constexpr uint32_t kSettleUs = 10;

constexpr int kPatterns = 9;

/* Lines driven (bit 8 down high, 9 down low, 10 up high, 11 up low) and the
 * status then expected: per line 2 quiet, 1 driven; bits 12-15 the down
 * lines, 8-11 the up lines, the high line in the lower pair. */
struct Pattern {
    ULONG lines;
    ULONG status;
};
constexpr Pattern kTable[kPatterns] = {
    {0x000, 0xAA00}, {0x100, 0x9A00}, {0x200, 0x6A00}, {0x400, 0xA900}, {0x800, 0xA600},
    {0x500, 0x9900}, {0x900, 0x9600}, {0xA00, 0x6600}, {0x600, 0x6900},
};

}  // namespace

BOOLEAN mirror_neighborInit(ZAV_DESCRIPTOR *)
{
    return 1;
}

BOOLEAN mirror_neighborEntry(ZAV_DESCRIPTOR *, uint32_t loop_count, uint32_t *lc_tx_quiet, uint32_t *lc_tx_dwn_hi,
                             uint32_t *lc_tx_dwn_lo, uint32_t *lc_tx_up_hi, uint32_t *lc_tx_up_lo,
                             uint32_t *lc_tx_up_hi_dwn_hi, uint32_t *lc_tx_up_hi_dwn_lo, uint32_t *lc_tx_up_lo_dwn_lo,
                             uint32_t *lc_tx_up_lo_dwn_hi)
{
    /* The counters in pattern order. */
    uint32_t *counter[kPatterns] = {lc_tx_quiet,        lc_tx_dwn_hi,       lc_tx_dwn_lo,
                                    lc_tx_up_hi,        lc_tx_up_lo,        lc_tx_up_hi_dwn_hi,
                                    lc_tx_up_lo_dwn_hi, lc_tx_up_lo_dwn_lo, lc_tx_up_hi_dwn_lo};
    for (uint32_t *c : counter) *c = 0;
    for (uint32_t n = 0; n < loop_count; n++) {
        for (int p = 0; p < kPatterns; p++) {
            hal_FPGA_write_register(kControlRegister, 0);
            halUSleep(kQuietUs);
            hal_FPGA_write_register(kControlRegister, kTable[p].lines + kPatternBits);
            halUSleep(kSettleUs);
            if ((hal_FPGA_read_register(kStatusRegister) & kStatusBits) == kTable[p].status) ++*counter[p];
        }
    }
    for (uint32_t *c : counter)
        if (*c != loop_count) return 0;
    return 1;
}
