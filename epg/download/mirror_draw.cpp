#include "epg/download/mirror_draw.h"

#include <stdint.h>

int mirrorDraw(int count, int draw)
{
    if (count <= 0 || draw <= 0)
        return 0;
    // count x draw < 2^31 x 2^31 fits in 64 bits, and dividing by 2^31 is a
    // shift: the exact integer part, where the floating-point formula rounds
    // its product to 53 bits (the same result for fewer than 2^22 addresses).
    return static_cast<int>((static_cast<uint64_t>(count) * static_cast<uint64_t>(draw)) >> 31);
}
