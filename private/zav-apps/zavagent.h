/* zavagent: the runner's agent on the module. It answers the host runner's
 * requests over the communications link (HAL receive and send only): the
 * directory's tests, a test's descriptor and parameter table as stored,
 * and runs of a test with the inputs given, with every output, the verdict
 * and the error holder's text. docs/agent-protocol.md describes the
 * messages; the numbers below are theirs. */
#ifndef ZAVAGENT_H
#define ZAVAGENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>

extern "C" {
#endif

/* The version of the messages below; a HELLO names the host's. Version 2
 * asks a client to prove the station key (AUTH) before anything but HELLO. */
#define ZAVAGENT_PROTOCOL 2

/* Request types; a reply's type is its request's plus ZAVAGENT_REPLY. */
#define ZAVAGENT_HELLO 0x5A410001
#define ZAVAGENT_LIST 0x5A410002
#define ZAVAGENT_DESCRIBE 0x5A410003
#define ZAVAGENT_RUN 0x5A410004
#define ZAVAGENT_AUTH 0x5A410005
#define ZAVAGENT_REPLY 0x80
/* The reply to a request that cannot be answered: its number and why. */
#define ZAVAGENT_ERROR 0x5A4100FF

/* A message body holds at most this many bytes; a reply longer than one
 * goes in chunks, each starting with the request's number (32 bits), the
 * chunk's number (16 bits) and 1 on the last chunk, else 0 (16 bits). */
#define ZAVAGENT_BODY_BYTES 4096
#define ZAVAGENT_CHUNK_HEAD_BYTES 8

/* A RUN says what a test whose initPt returns 0 gets. */
#define ZAVAGENT_INIT_ZERO_RUN 0
#define ZAVAGENT_INIT_ZERO_SKIP 1

/* A RUN's verdict. */
#define ZAVAGENT_PASS 0
#define ZAVAGENT_FAIL 1
#define ZAVAGENT_SKIPPED 2

/* A RUN's input values: their kind byte. */
#define ZAVAGENT_VALUE_BOOLEAN 0
#define ZAVAGENT_VALUE_NUMBER 1
#define ZAVAGENT_VALUE_TEXT 2

/* Bytes of the writable buffer behind every "string" output, as the host
 * runner gives it. */
#define ZAVAGENT_STRING_OUTPUT_BYTES 256

/* Bytes of a challenge (HELLO's reply, AUTH) and of a proof (AUTH and its
 * reply): HMAC-SHA-256. */
#define ZAVAGENT_NONCE_BYTES 32
#define ZAVAGENT_PROOF_BYTES 32

/* The station's limits when the module's configuration names none: the
 * highest PMT high voltage a run may ask for, and the longest a run may
 * take on the board. */
#define ZAVAGENT_DEFAULT_MAX_HV_VOLTS 1800
#define ZAVAGENT_DEFAULT_MAX_RUN_SECONDS 600

/* The module's own configuration: the station key its clients prove (none
 * when keyBytes is 0: the agent then answers nothing but HELLO) and the
 * limits every run keeps whatever its request says. */
typedef struct {
    const char *key;
    size_t keyBytes;
    uint32_t maxHvVolts;
    uint32_t maxRunSeconds;
} ZavAgentStation;

/* Takes the station's configuration (copied); the module calls it before
 * the loop. Without it the agent has no key and the default limits. */
void zavAgentConfigure(const ZavAgentStation *station);

/* A new client is served: the last one's proof of the key ends with it. */
void zavAgentNewClient(void);

/* Whether the client now served has proved the station key: the module
 * answers its own control messages only then. */
int zavAgentAuthenticated(void);

/* Receives requests and answers each, for ever. The module's start-up runs
 * it; on the host the virtual module (keb_module --program=zavagent) does. */
void zavAgentLoop(void);

#ifdef __cplusplus
}

/* What the module throws out of a HAL call to stop a running test (a
 * cancel, its client gone, a station limit passed), having powered the
 * board down safely: the agent answers the run with an error naming why. */
struct ZavAgentStop {
    std::string why;
};
#endif

#endif
