// The index's date-time texts: parse_xsd_datetime on arbitrary text and
// format_xsd_datetime_gmt on arbitrary values and buffer sizes.
//
// Properties: a text that reads gives a value the receiver's 32-bit time_t
// holds; a value from 1970 to 2037 formats as "YYYY-MM-DDThh:mm:ssZ", which reads
// back to the same value; formatting never writes past the size it is given,
// and gives either the whole text or 0 and an empty text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "epg/shared/xsd_datetime.h"
#include "fuzz/fuzz_check.h"

namespace {

// 2038-01-01T00:00:00Z, the first time a text cannot hold.
const long kEndOfTexts = 2145916800L;
const int kTextLength = 20;  // "YYYY-MM-DDThh:mm:ssZ"

// Formats t into buffers of every size up to the text's and a little beyond,
// each allocated to exactly that size, and checks each against the whole text.
void checkFormat(long t)
{
    char whole[64];
    long value = t;
    const int n = format_xsd_datetime_gmt(&value, whole, sizeof whole);
    VELM_REQUIRE(value == t, "formatting leaves the value alone");
    VELM_REQUIRE(n >= 0 && n < static_cast<int>(sizeof whole) && std::strlen(whole) == static_cast<size_t>(n),
                 "the result is the text's length");
    if (t >= 0 && t < kEndOfTexts)
        VELM_REQUIRE(n == kTextLength, "a time from 1970 to 2037 formats, as " + std::string(whole));

    for (int size = 0; size <= kTextLength + 2; ++size) {
        std::unique_ptr<char[]> buf(new char[size > 0 ? size : 1]);
        std::memset(buf.get(), 'x', static_cast<size_t>(size > 0 ? size : 1));
        const int m = format_xsd_datetime_gmt(&value, buf.get(), size);
        if (size == 0) {
            VELM_REQUIRE(m == 0 && buf[0] == 'x', "a size of 0 writes nothing");
        } else if (n < size) {
            VELM_REQUIRE(m == n && std::strcmp(buf.get(), whole) == 0, "the whole text when it fits");
        } else {
            VELM_REQUIRE(m == 0 && buf[0] == '\0', "0 and an empty text when it does not fit");
        }
    }

    if (n > 0 && t >= 0 && t < kEndOfTexts) {
        long back = -12345;
        VELM_REQUIRE(parse_xsd_datetime(whole, &back) == 1 && back == t,
                     std::string(whole) + " reads back as " + std::to_string(back) + ", not " + std::to_string(t));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Texts without a zone are the receiver's local time: a fixed zone, so that
    // an input reads the same on every machine and at every date.
    setenv("TZ", "<+0530>-5:30", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a zero byte by the reader
    long parsed = 0;
    if (parse_xsd_datetime(text.c_str(), &parsed) == 1) {
        VELM_REQUIRE(parsed >= INT32_MIN && parsed <= INT32_MAX,
                     "a text that reads gives a 32-bit time, not " + std::to_string(parsed));
        checkFormat(parsed);
    }

    // The first eight bytes as a value of any size.
    uint64_t raw = 0;
    std::memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
    checkFormat(static_cast<long>(raw));
    // and as one of the receiver's times.
    checkFormat(static_cast<long>(raw % static_cast<uint64_t>(kEndOfTexts)));
    return 0;
}
