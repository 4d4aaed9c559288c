// One Ed25519 verification of a signed index on this machine, as the receiver's
// verifier does it: an index of 2 KiB (a few files) and of 256 KiB (a large
// feed); the hashing of the index is the part that grows with it.
#include <benchmark/benchmark.h>

#include <string>

#include "epg/signature/ed25519_verify.h"
#include "tools/publish/signify_format.h"

namespace {

void verifyIndex(benchmark::State& state)
{
    const velmfeed::SignifySecretKey key = velmfeed::newSignifyKey();
    std::string index(static_cast<size_t>(state.range(0)), '\0');
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = static_cast<char>("<EPGFile>0123456789abcdef</EPGFile>\n"[i % 36]);
    const velmfeed::SignifySignature signature = velmfeed::signifySign(key, index);
    for (auto _ : state) {
        const bool ok = ed25519Verify(key.publicKey.data(), reinterpret_cast<const unsigned char*>(index.data()),
                                      index.size(), signature.signature.data());
        if (!ok)
            state.SkipWithError("a good signature was refused");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(verifyIndex)->Arg(2 * 1024)->Arg(256 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
