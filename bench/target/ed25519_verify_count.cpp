// One Ed25519 verification, N times, built for the receiver's processor: run
// under its emulator by bench/ppc_verify_instructions.sh, which counts the
// instructions. RFC 8032's TEST 1 (the empty message) is verified, so that
// what is counted is the verification itself, not the hashing of a message.
#include <stdio.h>
#include <stdlib.h>

#include "epg/signature/ed25519_verify.h"

namespace {

void fromHex(const char* text, unsigned char* out, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        unsigned value = 0;
        sscanf(text + 2 * i, "%2x", &value);
        out[i] = static_cast<unsigned char>(value);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || atoi(argv[1]) < 1) {
        fprintf(stderr, "usage: ed25519_verify_count N\n");
        return 2;
    }
    unsigned char key[32], signature[64];
    fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", key, 32);
    fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
            signature, 64);
    const int n = atoi(argv[1]);
    int verified = 0;
    for (int i = 0; i < n; ++i)
        verified += ed25519Verify(key, 0, 0, signature) ? 1 : 0;
    printf("%d of %d verified\n", verified, n);
    return verified == n ? 0 : 1;
}
