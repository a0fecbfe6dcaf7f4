// The station key and its proofs; see station_key.h.
#include "station_key.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace keblink {

namespace {

// OpenSSL's libcrypto: ABI version 3 is every OpenSSL 3.
constexpr const char *kLibcryptoName = "libcrypto.so.3";

// The functions of libcrypto the proofs use, resolved at the first key or
// proof: a program that never proves a key (zavrun on the virtual board)
// does not load the library at every start.
struct Libcrypto {
    decltype(&::HMAC) hmac = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::CRYPTO_memcmp) memcmp = nullptr;
    std::string error;  // why the library could not be loaded; empty when it was
};

Libcrypto loadLibcrypto()
{
    Libcrypto c;
    void *library = dlopen(kLibcryptoName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        c.error = std::string("cannot load OpenSSL's library ") + kLibcryptoName + " (" + (why ? why : "not found") +
                  "), which the station key's proofs need: install libssl3";
        return c;
    }
    auto resolve = [&](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        if (function == nullptr && c.error.empty()) c.error = std::string(kLibcryptoName) + " has no " + name;
    };
    resolve(c.hmac, "HMAC");
    resolve(c.sha256, "EVP_sha256");
    resolve(c.memcmp, "CRYPTO_memcmp");
    return c;
}

const Libcrypto &libcrypto()
{
    static const Libcrypto c = loadLibcrypto();
    return c;
}

// The loaded library for a proof. Every key read by readStationKey has
// loaded it, so a failure here is a key given some other way on a machine
// without it: no proof can be made or checked, and the program stops.
const Libcrypto &proofLibrary()
{
    const Libcrypto &c = libcrypto();
    if (!c.error.empty()) {
        std::fprintf(stderr, "%s\n", c.error.c_str());
        abort();
    }
    return c;
}

}  // namespace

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
    if (!libcrypto().error.empty()) {
        *why = libcrypto().error;
        return false;
    }
    *key = std::move(bytes);
    return true;
}

std::string randomNonce()
{
    std::string nonce(kNonceBytes, '\0');
    for (size_t filled = 0; filled < nonce.size();) {
        ssize_t n = getrandom(nonce.data() + filled, nonce.size() - filled, 0);
        if (n < 0 && errno != EINTR) abort();
        if (n > 0) filled += static_cast<size_t>(n);
    }
    return nonce;
}

std::string stationProof(const std::string &key, const char *role, const std::string &theirNonce,
                         const std::string &ownNonce)
{
    std::string data = std::string("zavagent ") + role + '\0' + theirNonce + ownNonce;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const Libcrypto &c = proofLibrary();
    c.hmac(c.sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
           data.size(), mac, &len);
    return std::string(reinterpret_cast<const char *>(mac), len);
}

bool sameProof(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && proofLibrary().memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace keblink
