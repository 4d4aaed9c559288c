/*
 * Reads signify key and signature texts into fixed-size records. decodeBase64 turns one base64
 * line into bytes, and readRecord takes a line only when it decodes to exactly the record's size
 * and starts with "Ed". The two readers find that line (a key's after an optional comment line,
 * with blanks trimmed; a signature's strictly after a comment line) and then copy the key number
 * and the key or signature out of it. The result is written only after the whole text has read.
 */
#include "epg/signature/signify_text.h"

#include <string.h>

namespace {

const char kCommentPrefix[] = "untrusted comment: ";
// sizeof counts the terminating NUL, so the prefix is 19 characters.
const size_t kCommentPrefixLength = sizeof kCommentPrefix - 1;
// signify writes comments of up to 1024 bytes.
const size_t kMaxComment = 1024;

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The record "Ed" KEYNUM[8] BODY[size - 10] from a base64 line.
bool readRecord(const char* line, size_t length, unsigned char* record, size_t size)
{
    // Requiring exactly 'size' bytes refuses both short and long lines: a 42-byte key record takes
    // 56 characters, and a 74-byte signature record takes 100 characters, ending in one '='.
    return decodeBase64(line, length, record, size) == static_cast<long>(size) && record[0] == 'E' &&
           record[1] == 'd';
}

}  // namespace

long decodeBase64(const char* text, size_t length, unsigned char* out, size_t size)
{
    // Padding is required, so every group is four characters.
    if (length == 0 || length % 4 != 0)
        return -1;
    size_t written = 0;
    for (size_t at = 0; at < length; at += 4) {
        const bool last = at + 4 == length;
        int v[4];
        size_t padding = 0;
        for (size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            // '=' counts only in the third or fourth place of the last group; anywhere else
            // base64Value refuses it. For example, "QQ==" gives v = 16, 16, 0, 0, so group =
            // 0x410000, one byte, 0x41.
            if (c == '=' && last && i >= 2) {
                v[i] = 0;
                ++padding;
                continue;
            }
            if (padding > 0)  // data after padding
                return -1;
            v[i] = base64Value(c);
            if (v[i] < 0)
                return -1;
        }
        const size_t bytes = 3 - padding;
        // Checked before any byte of the group is stored, so 'out' never takes more than 'size'
        // bytes.
        if (written + bytes > size)
            return -1;
        const unsigned long group = (static_cast<unsigned long>(v[0]) << 18) | (static_cast<unsigned long>(v[1]) << 12) |
                                    (static_cast<unsigned long>(v[2]) << 6) | static_cast<unsigned long>(v[3]);
        // Bits the padding leaves over must be zero (RFC 4648, 3.5): one text a value.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0))
            return -1;
        out[written++] = static_cast<unsigned char>(group >> 16);
        if (bytes > 1)
            out[written++] = static_cast<unsigned char>(group >> 8);
        if (bytes > 2)
            out[written++] = static_cast<unsigned char>(group);
    }
    return static_cast<long>(written);
}

bool readSignifyPublicKey(const char* text, size_t length, SignifyPublicKey& key)
{
    // A ".pub" file's text: its second line.
    if (length >= kCommentPrefixLength && memcmp(text, kCommentPrefix, kCommentPrefixLength) == 0) {
        // A ".pub" text: the comment line may hold at most 1024 bytes after the prefix, and what
        // follows its line feed is the key line.
        const char* end = static_cast<const char*>(memchr(text, '\n', length));
        if (!end || static_cast<size_t>(end - text) > kCommentPrefixLength + kMaxComment)
            return false;
        // The remaining length is taken before 'text' moves past the line feed.
        length -= static_cast<size_t>(end + 1 - text);
        text = end + 1;
    }
    while (length > 0 && isBlank(*text)) {
        ++text;
        --length;
    }
    // Trailing blanks include the line feed that ends a ".pub" file.
    while (length > 0 && isBlank(text[length - 1]))
        --length;
    // 2 bytes "Ed", 8 of key number, 32 of key.
    unsigned char record[42];
    if (!readRecord(text, length, record, sizeof record))
        return false;
    memcpy(key.keyNumber, record + 2, 8);
    memcpy(key.key, record + 10, 32);
    return true;
}

bool readSignifySignature(const char* text, size_t length, SignifySignature& signature)
{
    if (length < kCommentPrefixLength || memcmp(text, kCommentPrefix, kCommentPrefixLength) != 0)
        return false;
    const char* commentEnd = static_cast<const char*>(memchr(text, '\n', length));
    if (!commentEnd || static_cast<size_t>(commentEnd - text) > kCommentPrefixLength + kMaxComment)
        return false;
    const char* line = commentEnd + 1;
    const size_t rest = length - static_cast<size_t>(line - text);
    // 'rest' must end in its only line feed; nothing is trimmed here, so a carriage return reaches
    // the decoder and fails it.
    if (rest == 0 || line[rest - 1] != '\n' || memchr(line, '\n', rest - 1))
        return false;
    // 2 bytes "Ed", 8 of key number, 64 of signature.
    unsigned char record[74];
    if (!readRecord(line, rest - 1, record, sizeof record))
        return false;
    memcpy(signature.keyNumber, record + 2, 8);
    memcpy(signature.signature, record + 10, 64);
    return true;
}
