// CRC-32 of IEEE 802.3, bit by bit over bytes, so that it needs no table kept
// between calls and gives the same result whatever the machine's byte order.

#include "epg/shared/crc32.h"

namespace {

const uint32_t crc32Polynomial = 0xEDB88320u;  // reflected 0x04C11DB7

}  // namespace

uint32_t crc32Begin()
{
    return 0xFFFFFFFFu;
}

uint32_t crc32Update(uint32_t reg, const void* data, size_t length)
{
    if (!data)
        return reg;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) {
        reg ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1u) ? (reg >> 1) ^ crc32Polynomial : reg >> 1;
    }
    return reg;
}

uint32_t crc32End(uint32_t reg)
{
    return reg ^ 0xFFFFFFFFu;
}
