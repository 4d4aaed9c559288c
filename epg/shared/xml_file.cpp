// Reads an XML file into the host's XML tree in chunks of 2048 bytes. The
// encoding is taken from the first chunk: the text between the first double
// quote after "encoding=" and the next double quote, else ISO-8859-1.

#include "epg/shared/xml_file.h"

#include <cstdio>
#include <cstring>

#include "host/xmltree.h"

namespace {

const size_t chunkSize = 2048;
const size_t maxEncodingName = 255;

// Position of the first byte equal to 'c' in [from, end), or end.
const char* findByte(const char* from, const char* end, char c)
{
    const void* hit = std::memchr(from, c, static_cast<size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
}

// Position of the first occurrence of 'needle' in [from, end), or end. The
// chunk is not NUL-terminated, so nothing here may look past 'end'.
const char* findText(const char* from, const char* end, const char* needle)
{
    const size_t n = std::strlen(needle);
    for (const char* p = from; static_cast<size_t>(end - p) >= n; ++p) {
        p = findByte(p, end, needle[0]);
        if (static_cast<size_t>(end - p) < n)
            break;
        if (std::memcmp(p, needle, n) == 0)
            return p;
    }
    return end;
}

// Copies the declared encoding name of the first chunk into 'name' (capacity
// maxEncodingName + 1); leaves 'name' alone when the chunk declares none. A
// value without a closing quote inside the chunk runs to the chunk's end.
void sniffEncoding(const char* chunk, size_t length, char* name)
{
    const char* end = chunk + length;
    const char* key = findText(chunk, end, "encoding=");
    if (key == end)
        return;
    const char* open = findByte(key + std::strlen("encoding="), end, '"');
    if (open == end)
        return;
    const char* begin = open + 1;
    const char* close = findByte(begin, end, '"');
    size_t n = static_cast<size_t>(close - begin);
    if (n > maxEncodingName)
        n = maxEncodingName;
    std::memcpy(name, begin, n);
    name[n] = '\0';
}

}  // namespace

XMLTreeParser* parse_xml_flie(const char* path)
{
    if (!path)
        return 0;
    FILE* file = std::fopen(path, "rt");
    if (!file)
        return 0;

    char encoding[maxEncodingName + 1] = "ISO-8859-1";
    char chunk[chunkSize];
    size_t length = std::fread(chunk, 1, chunkSize, file);
    sniffEncoding(chunk, length, encoding);

    XMLTreeParser* parser = new XMLTreeParser(encoding);
    bool ok = true;
    for (;;) {
        const bool last = length < chunkSize;
        if (!parser->Parse(chunk, static_cast<int>(length), last ? 1 : 0)) {
            ok = false;
            break;
        }
        if (last)
            break;
        length = std::fread(chunk, 1, chunkSize, file);
    }
    std::fclose(file);

    if (!ok) {
        delete parser;
        return 0;
    }
    return parser;
}
