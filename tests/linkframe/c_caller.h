/* A caller of the library written in C. */
#ifndef C_CALLER_H
#define C_CALLER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets length 12, the control kind and sequence 0x7001 in pkt's header
 * and 0x5A in its first data byte, all through the library; returns the
 * fields read back, packed as the header holds them, or 0 when a setter
 * refused. */
uint32_t c_caller_build(unsigned char pkt[8]);

#ifdef __cplusplus
}
#endif

#endif
