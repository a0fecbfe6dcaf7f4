// Little-endian fields of the chain's messages: numbers of 8 to 64 bits,
// texts as a 32-bit length and their bytes, and texts that may be absent
// (a byte 1 or 0 first). A reader that runs past its input stops, keeps
// ok false and reads zeros from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace keblink {

struct WireWriter {
    std::string out;

    void uint(uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void u8(uint8_t v) { uint(v, 1); }
    void u16(uint16_t v) { uint(v, 2); }
    void u32(uint32_t v) { uint(v, 4); }
    void u64(uint64_t v) { uint(v, 8); }
    void f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void text(const std::string &s)
    {
        u32(static_cast<uint32_t>(s.size()));
        out += s;
    }
    void maybeText(const std::optional<std::string> &s)
    {
        u8(s ? 1 : 0);
        if (s) text(*s);
    }
};

struct WireReader {
    const std::string &in;
    size_t at = 0;
    bool ok = true;

    explicit WireReader(const std::string &bytes, size_t from = 0) : in(bytes), at(from) {}

    uint64_t uint(int bytes)
    {
        if (!ok || in.size() - at < static_cast<size_t>(bytes)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++) v |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
        at += static_cast<size_t>(bytes);
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(uint(1)); }
    uint16_t u16() { return static_cast<uint16_t>(uint(2)); }
    uint32_t u32() { return static_cast<uint32_t>(uint(4)); }
    uint64_t u64() { return uint(8); }
    double f64()
    {
        uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string text()
    {
        uint32_t n = u32();
        if (!ok || in.size() - at < n) {
            ok = false;
            return {};
        }
        at += n;
        return in.substr(at - n, n);
    }
    std::optional<std::string> maybeText()
    {
        if (u8() == 0) return std::nullopt;
        return text();
    }
    // Everything read, nothing left over.
    bool done() const { return ok && at == in.size(); }
};

}  // namespace keblink
