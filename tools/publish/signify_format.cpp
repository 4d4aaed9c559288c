/*
 * Reads and writes the key and signature files of signify and signs and verifies with Ed25519
 * through nettle. Each reader goes through record, which has decodeRecord check the two-line shape
 * and the base64, then checks the exact size and the "Ed" algorithm. The reader then copies fields
 * out at fixed offsets with take. Each writer builds the record with put in the same field order
 * and has fileText add the comment line. A secret key's checksum comes from checksumOf on both
 * sides, so what is written is what is read back.
 */
#include "tools/publish/signify_format.h"

#include <nettle/base64.h>
#include <nettle/eddsa.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace velmfeed {
namespace {

const char kCommentPrefix[] = "untrusted comment: ";
// The longest comment after the prefix, kept both when reading (decodeRecord) and when writing
// (fileText).
const size_t kMaxComment = 1024;

std::string base64(const std::vector<uint8_t>& bytes)
{
    // Four characters for each three bytes, rounded up: the 42 bytes of a public key give 56
    // characters.
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(&out[0], bytes.size(), bytes.data());
    return out;
}

// The record a signify file holds, whatever its size; false with the reason
// when the text is not two lines of signify's format.
bool decodeRecord(const std::string& text, std::vector<uint8_t>& bytes, std::string& why)
{
    const std::string prefix = kCommentPrefix;
    if (text.compare(0, prefix.size(), prefix) != 0) {
        why = "not a signify file (no \"untrusted comment: \" line)";
        return false;
    }
    const size_t commentEnd = text.find('\n');
    // The first newline must fall within the prefix and 1024 bytes of comment, at offset 19 + 1024
    // = 1043 at most.
    if (commentEnd == std::string::npos || commentEnd > prefix.size() + kMaxComment) {
        why = "the comment line is missing its end or too long";
        return false;
    }
    size_t lineEnd = text.find('\n', commentEnd + 1);
    if (lineEnd == std::string::npos) {
        why = "the base64 line is missing its end";
        return false;
    }
    const std::string line = text.substr(commentEnd + 1, lineEnd - commentEnd - 1);
    // The base64 line must end the text: a third line, or bytes after its newline, refuse the
    // whole file rather than reading part of it.
    if (lineEnd + 1 != text.size()) {
        why = "text after the base64 line";
        return false;
    }
    // One byte more than the decoded length can reach; 'length' then takes the count actually
    // decoded, and bytes is cut to it.
    bytes.assign(BASE64_DECODE_LENGTH(line.size()) + 1, 0);
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    size_t length = bytes.size();
    // The alphabet test comes first, so a carriage return or a space in the line is refused before
    // the decoder sees it; base64_decode_final refuses input that stops part way through a group.
    if (line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
            std::string::npos ||
        !base64_decode_update(&ctx, &length, bytes.data(), line.size(), line.data()) ||
        !base64_decode_final(&ctx)) {
        why = "the second line is not base64";
        return false;
    }
    bytes.resize(length);
    return true;
}

// The record a signify file holds, of exactly 'size' bytes, algorithm "Ed".
std::vector<uint8_t> record(const std::string& text, size_t size, const char* what)
{
    std::vector<uint8_t> bytes;
    std::string why;
    if (!decodeRecord(text, bytes, why))
        throw std::runtime_error(std::string(what) + ": " + why);
    // The size is tested first, which also makes bytes[0] and bytes[1] exist for the algorithm
    // test.
    if (bytes.size() != size)
        throw std::runtime_error(std::string(what) + ": " + std::to_string(bytes.size()) + " bytes where signify has " +
                                 std::to_string(size));
    if (bytes[0] != 'E' || bytes[1] != 'd')
        throw std::runtime_error(std::string(what) + ": not an Ed25519 key or signature (algorithm \"" +
                                 std::string(bytes.begin(), bytes.begin() + 2) + "\")");
    return bytes;
}

std::string fileText(const std::string& comment, const std::vector<uint8_t>& bytes)
{
    if (comment.find('\n') != std::string::npos || comment.size() > kMaxComment)
        throw std::runtime_error("a signify comment is one line of at most 1024 bytes");
    return kCommentPrefix + comment + "\n" + base64(bytes) + "\n";
}

template <size_t N>
void put(std::vector<uint8_t>& out, const std::array<uint8_t, N>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The callers' records were checked by record to be exactly the size that holds every offset used,
// as 72 + 32 = 104 for a secret key.
template <size_t N>
void take(const std::vector<uint8_t>& in, size_t at, std::array<uint8_t, N>& bytes)
{
    std::memcpy(bytes.data(), in.data() + at, N);
}

// The first 8 bytes of SHA-512 over the 64-byte secret key, seed then public key; nettle writes
// only as many digest bytes as asked.
std::array<uint8_t, 8> checksumOf(const SignifySecretKey& key)
{
    sha512_ctx ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, key.seed.size(), key.seed.data());
    sha512_update(&ctx, key.publicKey.size(), key.publicKey.data());
    std::array<uint8_t, 8> sum{};
    sha512_digest(&ctx, sum.size(), sum.data());
    return sum;
}

}  // namespace

SignifyKind signifyKind(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::string why;
    if (!decodeRecord(text, bytes, why) || bytes.size() < 2 || bytes[0] != 'E' || bytes[1] != 'd')
        return SignifyKind::none;
    // 2 + 8 + 32 = 42, 2 + 2 + 4 + 16 + 8 + 8 + 64 = 104, 2 + 8 + 64 = 74. ROUNDS and the checksum
    // are not looked at, so a passphrase-protected or damaged secret key is still told as one, and
    // the caller can name it.
    switch (bytes.size()) {
    case 42:
        return SignifyKind::publicKey;
    case 104:
        return bytes[2] == 'B' && bytes[3] == 'K' ? SignifyKind::secretKey : SignifyKind::none;
    case 74:
        return SignifyKind::signature;
    default:
        return SignifyKind::none;
    }
}

std::string keyNumberText(const KeyNumber& number)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // High digit first, bytes in order: bytes 0x0a, 0xff give "0aff".
    for (uint8_t b : number) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

SignifyPublicKey readSignifyPublicKey(const std::string& text)
{
    const std::vector<uint8_t> r = record(text, 42, "public key");
    SignifyPublicKey key;
    take(r, 2, key.keyNumber);
    take(r, 10, key.key);
    return key;
}

SignifySecretKey readSignifySecretKey(const std::string& text)
{
    const std::vector<uint8_t> r = record(text, 104, "secret key");
    if (r[2] != 'B' || r[3] != 'K')
        throw std::runtime_error("secret key: an unknown key derivation");
    // ROUNDS in bytes 4 to 7: any nonzero byte means a passphrase.
    if (r[4] || r[5] || r[6] || r[7])
        throw std::runtime_error("secret key: protected by a passphrase; make one without (velmfeed keygen, or "
                                 "signify -G -n)");
    SignifySecretKey key;
    std::array<uint8_t, 8> checksum;
    // Salt at 8 to 23 is skipped; checksum 24, key number 32, seed 40, public key 72.
    take(r, 24, checksum);
    take(r, 32, key.keyNumber);
    take(r, 40, key.seed);
    take(r, 72, key.publicKey);
    // Catches bytes that decode but were changed: first the checksum, then the public key derived
    // afresh from the seed.
    if (checksum != checksumOf(key))
        throw std::runtime_error("secret key: its checksum does not match (a damaged file)");
    std::array<uint8_t, 32> derived;
    ed25519_sha512_public_key(derived.data(), key.seed.data());
    if (derived != key.publicKey)
        throw std::runtime_error("secret key: its public half does not belong to it (a damaged file)");
    return key;
}

SignifySignature readSignifySignature(const std::string& text)
{
    const std::vector<uint8_t> r = record(text, 74, "signature");
    SignifySignature signature;
    take(r, 2, signature.keyNumber);
    take(r, 10, signature.signature);
    return signature;
}

std::string signifyText(const SignifyPublicKey& key, const std::string& comment)
{
    std::vector<uint8_t> r = {'E', 'd'};
    put(r, key.keyNumber);
    put(r, key.key);
    return fileText(comment, r);
}

std::string signifyText(const SignifySecretKey& key, const std::string& comment)
{
    std::vector<uint8_t> r = {'E', 'd', 'B', 'K', 0, 0, 0, 0};
    r.insert(r.end(), 16, 0);  // the salt: no passphrase, no key derivation
    // checksumOf needs only seed and public key, so it can go in before them, at offset 24.
    put(r, checksumOf(key));
    put(r, key.keyNumber);
    put(r, key.seed);
    put(r, key.publicKey);
    return fileText(comment, r);
}

std::string signifyText(const SignifySignature& signature, const std::string& comment)
{
    std::vector<uint8_t> r = {'E', 'd'};
    put(r, signature.keyNumber);
    put(r, signature.signature);
    return fileText(comment, r);
}

SignifySecretKey newSignifyKey()
{
    SignifySecretKey key;
    uint8_t random[40];
    size_t got = 0;
    while (got < sizeof random) {
        // Flags 0: the urandom source; an EINTR or a short count goes round again for the rest.
        const ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(std::string("no random bytes for a key: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    std::memcpy(key.seed.data(), random, 32);
    std::memcpy(key.keyNumber.data(), random + 32, 8);
    ed25519_sha512_public_key(key.publicKey.data(), key.seed.data());
    // The stack copy is wiped once the seed is in the key.
    std::memset(random, 0, sizeof random);
    return key;
}

SignifySignature signifySign(const SignifySecretKey& key, const std::string& message)
{
    SignifySignature signature;
    signature.keyNumber = key.keyNumber;
    ed25519_sha512_sign(key.publicKey.data(), key.seed.data(), message.size(),
                        reinterpret_cast<const uint8_t*>(message.data()), signature.signature.data());
    return signature;
}

bool signifyVerify(const SignifyPublicKey& key, const SignifySignature& signature, const std::string& message)
{
    // A different key number fails at once, without the Ed25519 check.
    return key.keyNumber == signature.keyNumber &&
           ed25519_sha512_verify(key.key.data(), message.size(), reinterpret_cast<const uint8_t*>(message.data()),
                                 signature.signature.data()) == 1;
}

}  // namespace velmfeed
