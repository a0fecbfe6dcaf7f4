/* The framework's one error message: set, read, clear. One thread at a time. */
#ifndef ZAVKIT_H
#define ZAVKIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the held message with a copy of `err`. The copy is made before
 * the old message is released, so passing zavErrorMessage()'s text is safe.
 * Out of memory: the old message is still released and the holder is empty. */
void zavError(const char *err);

/* The held message, or null; owned by the holder and valid until the next
 * zavError or clearError. */
const char *zavErrorMessage(void);

/* Releases the held message, if any; the holder is then empty. */
void clearError(void);

#ifdef __cplusplus
}
#endif

#endif
