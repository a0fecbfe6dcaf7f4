// Hex dump of a byte buffer in 75-character lines.
#include "hexdump.h"

#include <cctype>
#include <cstring>

enum {
    PER_LINE = 16,
    HEX_COL = 8,    // first byte's " xx" starts here, after the offset
    CHAR_COL = 58,  // characters start here, after the two blanks
    LINE_LEN = 75,  // newline included
};

// Fills line with a fresh line for the byte at index first: its offset,
// blanks where byte values go, dots where characters go, and a newline.
static void start_line(char *line, int first)
{
    char offset[16];
    snprintf(offset, sizeof offset, "%8.8x", static_cast<unsigned>(first));
    memcpy(line, offset, HEX_COL);
    memset(line + HEX_COL, ' ', CHAR_COL - HEX_COL);
    memset(line + CHAR_COL, '.', PER_LINE);
    line[LINE_LEN - 1] = '\n';
    line[LINE_LEN] = '\0';
}

// Puts byte b into column slot of line, as " xx" and as a character.
static void put_byte(char *line, int slot, unsigned char b)
{
    char hex[8];
    snprintf(hex, sizeof hex, " %2.2x", b);
    memcpy(line + HEX_COL + 3 * slot, hex, 3);
    line[CHAR_COL + slot] = isprint(b) ? static_cast<char>(b) : '.';
}

// Writes each line once its 16th byte or the buffer's last byte is in, so
// a short last line keeps its blanks and dots.
void hexdump(FILE *out, const unsigned char *buf, int count)
{
    char line[LINE_LEN + 1];
    for (int i = 0; i < count; i++) {
        int slot = i % PER_LINE;
        if (slot == 0) start_line(line, i);
        put_byte(line, slot, buf[i]);
        if (slot == PER_LINE - 1 || i == count - 1) fputs(line, out);
    }
}
