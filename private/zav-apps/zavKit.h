/* The framework's one error message: set, read, clear; and the host's word
 * that the run going on must stop. One thread at a time. */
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

/* The host's answer to whether the run going on must stop (its client
 * cancelled it or has gone, it passed a station limit): null while it may
 * go on, else why it must stop, valid until the run has ended. */
typedef const char *(*ZavStopQuery)(void);

/* Installs the host's answer; null removes it. */
void zavOnStopQuery(ZavStopQuery query);

/* Null while the run may go on, else why it must stop. A test that works
 * long without a HAL call asks between pieces of its work and, told to
 * stop, frees what it holds and fails at once, its error text saying so;
 * the run's result is then dropped for the stop. Without a host's answer
 * installed a run never has to stop. */
const char *zavStopRequested(void);

#ifdef __cplusplus
}
#endif

#endif
