/* Basic types of the main board's hardware access layer. */
#ifndef KEB_MB_TYPES_H
#define KEB_MB_TYPES_H

#include <stdint.h>

/* One byte: 0 is false, any other value true; tests return 1 for pass. */
typedef signed char BOOLEAN;
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef uint8_t UBYTE;

#endif
