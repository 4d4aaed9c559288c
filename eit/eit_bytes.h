// Byte-level helpers the EIT codec's files share: big-endian fields read and
// written a byte at a time, and printf-style error texts.
#ifndef EIT_EIT_BYTES_H
#define EIT_EIT_BYTES_H

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace emu::eit::detail {

// Returns printf-style text of at most 511 bytes. vsnprintf reports the full length it wanted, so
// the copy is capped at the buffer less its terminator. A formatting error gives an empty string.
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

inline const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Big-endian: the bytes 0x12 0x34 give 0x1234. The caller must have two readable bytes at p.
inline unsigned get16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

inline uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Keeps only the low eight bits of v.
inline void put8(std::string& s, unsigned v) { s.push_back(static_cast<char>(v & 0xFF)); }

inline void put16(std::string& s, unsigned v)
{
    // High byte first, so put16(s, 0x1234) appends 0x12 and then 0x34.
    put8(s, v >> 8);
    put8(s, v);
}

}  // namespace emu::eit::detail

#endif
