// The station key and its proofs; see station_key.h.
#include "station_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace keblink {

bool readStationKey(const std::string &path, std::string *key, std::string *why)
{
    auto fail = [&](const std::string &what) {
        *why = "the station key file " + path + ": " + what;
        return false;
    };
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(strerror(errno));
    struct stat st = {};
    std::string bytes;
    bool statted = fstat(fd, &st) == 0;
    if (statted && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kStationKeyMaxBytes)) {
        bytes.resize(static_cast<size_t>(st.st_size));
        ssize_t n = read(fd, bytes.data(), bytes.size());
        if (n != static_cast<ssize_t>(bytes.size())) statted = false;
    }
    close(fd);
    if (!statted) return fail("cannot be read");
    if (!S_ISREG(st.st_mode)) return fail("is not a regular file");
    if (st.st_uid != geteuid()) return fail("belongs to another user");
    if ((st.st_mode & 077) != 0) return fail("others may read or write it (it must be mode 0600 or 0400)");
    if (bytes.size() < kStationKeyMinBytes || static_cast<size_t>(st.st_size) > kStationKeyMaxBytes)
        return fail("holds " + std::to_string(st.st_size) + " bytes; a key is " + std::to_string(kStationKeyMinBytes) +
                    " to " + std::to_string(kStationKeyMaxBytes));
    *key = std::move(bytes);
    return true;
}

std::string randomNonce()
{
    std::string nonce(kNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), static_cast<int>(nonce.size())) != 1) abort();
    return nonce;
}

std::string stationProof(const std::string &key, const char *role, const std::string &theirNonce,
                         const std::string &ownNonce)
{
    std::string data = std::string("zavagent ") + role + '\0' + theirNonce + ownNonce;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
         data.size(), mac, &len);
    return std::string(reinterpret_cast<const char *>(mac), len);
}

bool sameProof(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace keblink
