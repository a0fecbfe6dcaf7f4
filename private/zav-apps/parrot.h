/* Echo mode: the module sends back every message that arrives over its
 * communications link, unchanged. */
#ifndef PARROT_H
#define PARROT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The largest message body the link delivers, bytes. */
#define PARROT_BODY_BYTES 4096

/* Receives a message and sends it straight back, for ever. The program's
 * entry runs it once the module is up. The link's receive delivers at most
 * PARROT_BODY_BYTES; what the receive and the send answer is not looked at. */
void parrotLoop(void);

#ifdef __cplusplus
}
#endif

#endif
