/*
 * Compresses a whole string in one call with zlib (gzip format), libbzip2 or liblzma, each into an
 * output buffer sized for the worst case, and throws runtime_error when the library reports
 * failure. noiseText makes input that compresses poorly and is the same on every run.
 */
#include "tests/support/packed_text.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace velmtest {

std::string gzipped(const std::string& text)
{
    z_stream z = {};
    // 16 + MAX_WBITS makes zlib write a gzip header and trailer instead of its own wrapper; level
    // 9, memory level 8.
    if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound sizes the output for a single call, with 64 bytes to spare.
    std::vector<char> out(deflateBound(&z, text.size()) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // One call with Z_FINISH; anything but Z_STREAM_END means the output did not fit or the input
    // was bad.
    const int rc = deflate(&z, Z_FINISH);
    const size_t n = out.size() - z.avail_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return std::string(out.data(), n);
}

std::string bzip2ed(const std::string& text)
{
    // Input size plus 1% plus 600 bytes: 10000 bytes of text get 10700.
    std::vector<char> out(text.size() + text.size() / 100 + 600);
    // Passed in as the buffer's capacity and set by the call to the bytes written.
    unsigned n = static_cast<unsigned>(out.size());
    // Block size 9 (900k blocks), verbosity 0, work factor 0 for the library default.
    if (BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()),
                                 9, 0, 0) != BZ_OK)
        throw std::runtime_error("BZ2_bzBuffToBuffCompress");
    return std::string(out.data(), n);
}

std::string xzed(const std::string& text)
{
    // liblzma's own worst-case bound; preset 6 with a CRC64 check below.
    std::vector<uint8_t> out(lzma_stream_buffer_bound(text.size()));
    size_t n = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                text.size(), out.data(), &n, out.size()) != LZMA_OK)
        throw std::runtime_error("lzma_easy_buffer_encode");
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

std::string noiseText(size_t bytes)
{
    std::string out;
    out.reserve(bytes);
    // A fixed seed, so every call with the same size returns the same text.
    uint32_t x = 12345;
    while (out.size() < bytes) {
        x = x * 1103515245u + 12345u;
        // The top four bits pick a hex digit; every 64th character is a newline, giving lines of
        // 63 digits.
        out += (out.size() % 64 == 63) ? '\n' : "0123456789abcdef"[x >> 28];
    }
    return out;
}

}  // namespace velmtest
