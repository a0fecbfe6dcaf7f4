// Hex dump of a byte buffer, as the relay prints the bytes it wrote.
#pragma once

#include <cstdio>

// Prints count bytes of buf to out, 16 to a line of 75 characters: the
// offset of the line's first byte, the bytes in hexadecimal, two blanks, the
// bytes as characters ('.' for unprintable ones). Prints nothing for a count
// of 0 or less.
void hexdump(FILE *out, const unsigned char *buf, int count);
