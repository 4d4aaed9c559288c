// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, register starting at
// 0xFFFFFFFF, result complemented). It names URL groups and fingerprints indexes.
#ifndef EPG_CRC32_H
#define EPG_CRC32_H

#include <cstddef>
#include <stdint.h>

class eString;

// Feeds 'length' bytes into a running register; start with crc32Begin() and
// finish with crc32End(), so that several pieces give the CRC of their concatenation.
uint32_t crc32Begin();
uint32_t crc32Update(uint32_t reg, const void* data, size_t length);
uint32_t crc32End(uint32_t reg);

#endif
