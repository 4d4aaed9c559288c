// revezed's argument joining on arbitrary argument lists: the input is split at
// its zero bytes into the arguments after the program name, and joined into
// buffers of sizes around the line's length.
//
// Properties: the result is the line's length whatever the size; a line that
// fits with its zero byte is the arguments joined by single blanks, with a
// further argument that is exactly "@" written as "&"; a line that does not fit
// leaves the buffer untouched; nothing is written past the size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmd/join_arguments.h"
#include "fuzz/fuzz_check.h"

namespace {

const char kUntouched = '\x5A';

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // "a\0b\0" is the arguments "a" and "b"; the last one need not end in a zero.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = std::min(text.find('\0', pos), text.size());
        args.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    std::vector<char*> argv;
    static char program[] = "revezed";
    argv.push_back(program);
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;

    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += (i > 0 && args[i] == "@") ? "&" : args[i];
    }

    const size_t sizes[] = {0, 1, 2, line.size() / 2, line.size(), line.size() + 1, line.size() + 2, 1024};
    for (const size_t n : sizes) {
        // Exactly n bytes, so that AddressSanitizer sees any write past them.
        std::unique_ptr<char[]> buf(new char[n ? n : 1]);
        std::memset(buf.get(), kUntouched, n ? n : 1);
        const size_t length = join_arguments(argc, argv.data(), buf.get(), n);
        VELM_REQUIRE(length == line.size(),
                     "length " + std::to_string(length) + " for a line of " + std::to_string(line.size()));
        if (line.size() < n) {
            VELM_REQUIRE(std::memcmp(buf.get(), line.c_str(), line.size() + 1) == 0, "the line as joined");
            for (size_t i = line.size() + 1; i < n; ++i)
                VELM_REQUIRE(buf[i] == kUntouched, "nothing written after the zero byte");
        } else {
            for (size_t i = 0; i < (n ? n : 1); ++i)
                VELM_REQUIRE(buf[i] == kUntouched, "a line that does not fit leaves the buffer untouched");
        }
    }
    return 0;
}
