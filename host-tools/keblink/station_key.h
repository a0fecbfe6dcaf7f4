// The station key: a secret shared by a station's modules and the runners
// allowed to drive them, kept in a file only its owner can read. A client
// and the runner's agent prove to each other that they hold it by
// HMAC-SHA-256 over both sides' random challenges (docs/agent-protocol.md).
#pragma once

#include <cstddef>
#include <string>

namespace keblink {

// The environment variable that names the key file.
constexpr const char *kStationKeyEnv = "ZAV_STATION_KEY_FILE";
// A key file holds the key's bytes, this many at least and at most.
constexpr size_t kStationKeyMinBytes = 16;
constexpr size_t kStationKeyMaxBytes = 1024;
// Bytes of a challenge and of a proof.
constexpr size_t kNonceBytes = 32;
constexpr size_t kProofBytes = 32;

// Reads the key from path: a regular file of the user's own that no one
// else may read or write (mode 0600 or 0400), of kStationKeyMinBytes to
// kStationKeyMaxBytes, and loads libcrypto.so.3 for the proofs. False, with
// the reason naming the file or the library, otherwise.
bool readStationKey(const std::string &path, std::string *key, std::string *why);

// A fresh random challenge from the system's generator.
std::string randomNonce();

// The proof of one side: HMAC-SHA-256 with the key over the side's role
// ("client" or "agent"), then the other side's challenge and its own.
std::string stationProof(const std::string &key, const char *role, const std::string &theirNonce,
                         const std::string &ownNonce);

// Compares two proofs in time that does not depend on where they differ.
bool sameProof(const std::string &a, const std::string &b);

}  // namespace keblink
