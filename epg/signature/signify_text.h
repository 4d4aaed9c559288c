// Public keys and detached signatures in signify's format, as a receiver reads
// them: a key from the configuration (the base64 line of a ".pub" file, or the
// whole file's text), a signature fetched beside an index (".sig": a comment
// line "untrusted comment: ..." and a base64 line). Base64 as RFC 4648 section
// 4 defines it, padding required, nothing else on the line. Fixed-size results,
// no allocation: the texts come from the network and a shared configuration.
#ifndef EPG_SIGNIFY_TEXT_H
#define EPG_SIGNIFY_TEXT_H

#include <stddef.h>

struct SignifyPublicKey {
    unsigned char keyNumber[8];
    unsigned char key[32];
};

struct SignifySignature {
    unsigned char keyNumber[8];
    unsigned char signature[64];
};

// Decodes the base64 'text' of 'length' characters into 'out', which has room
// for 'size' bytes; the number of bytes, or -1 when the text is not base64 of
// at most 'size' bytes.
long decodeBase64(const char* text, size_t length, unsigned char* out, size_t size);

// A key: its base64 line (blanks around it allowed), or a ".pub" file's text.
bool readSignifyPublicKey(const char* text, size_t length, SignifyPublicKey& key);
// A ".sig" file's text: exactly a comment line and a base64 line, each ended
// by a line feed.
bool readSignifySignature(const char* text, size_t length, SignifySignature& signature);

#endif
