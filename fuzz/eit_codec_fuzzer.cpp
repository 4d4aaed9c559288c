// The EIT codec on arbitrary bytes, taken at once as a data file of sections,
// as one stored event entry, as a descriptor loop and as a DVB text.
//
// Sections carry a CRC that random bytes almost never match, so the sections
// are also read from a copy whose CRC fields are set right.
//
// Properties: what the codec reads it writes back so that it reads the same
// (sections, event entries, short and extended event descriptors); a section
// written again differs from the one read only in its reserved bits, its
// current_next_indicator and its CRC; an event entry is written back byte for
// byte; a refused section does not stop the next ones; the descriptor walk
// stops only where the next descriptor runs past the loop; every text decodes to
// valid UTF-8; UTF-8 and UCS-2 texts are written back without loss and any other
// table's text is stable after one round; a text spread over extended event
// descriptors joins again to the text it was.
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "eit/eit_codec.h"
#include "fuzz/fuzz_check.h"
#include "host/eit.h"

namespace eit = emu::eit;

namespace {

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Well-formed UTF-8: sequences of one to four bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool validUtf8(const std::string& s)
{
    const uint8_t* p = bytesOf(s);
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = p[i];
        size_t len;
        uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Owns the descriptors that buildDescriptors hands out.
struct Descriptors {
    std::list<Descriptor*> list;
    explicit Descriptors(const std::string& loop) { eit::buildDescriptors(loop, list); }
    ~Descriptors()
    {
        for (Descriptor* d : list)
            delete d;
    }
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
};

std::string describe(const eit::Event& ev)
{
    return "event " + std::to_string(ev.eventId) + " start " + std::to_string(ev.startTime) + " duration " +
           std::to_string(ev.duration) + " running " + std::to_string(ev.runningStatus) + " ca " +
           std::to_string(ev.freeCAMode) + " descriptors " + hex(ev.descriptors) + "\n";
}

std::string describe(const eit::Section& sec)
{
    std::string s = "table " + std::to_string(sec.tableId) + " service " + std::to_string(sec.serviceId) + " ts " +
                    std::to_string(sec.transportStreamId) + " network " + std::to_string(sec.originalNetworkId) +
                    " version " + std::to_string(sec.version) + " section " + std::to_string(sec.sectionNumber) +
                    "/" + std::to_string(sec.lastSectionNumber) + " segment last " +
                    std::to_string(sec.segmentLastSectionNumber) + " last table " +
                    std::to_string(sec.lastTableId) + "\n";
    for (const eit::Event& ev : sec.events)
        s += describe(ev);
    return s;
}

std::string describe(const Descriptor* d)
{
    if (auto* s = dynamic_cast<const ShortEventDescriptor*>(d))
        return "short [" + hex(s->language_code) + "] [" + hex(s->event_name) + "] [" + hex(s->text) + "]";
    if (auto* x = dynamic_cast<const ExtendedEventDescriptor*>(d)) {
        std::string out = "extended " + std::to_string(x->descriptor_number) + "/" +
                          std::to_string(x->last_descriptor_number) + " [" + hex(x->language_code) + "]";
        for (const auto& item : x->items)
            out += " item [" + hex(item.first) + "] [" + hex(item.second) + "]";
        return out + " [" + hex(x->text) + "]";
    }
    return "tag " + std::to_string(d->Tag());
}

void checkText(const std::string& raw)
{
    VELM_REQUIRE(validUtf8(eit::textToUtf8(raw)), "text " + hex(raw) + " decodes to valid UTF-8");
}

// A descriptor written again from its fields reads back with the same fields.
void checkRebuilt(const Descriptor* d)
{
    std::string rebuilt;
    if (auto* s = dynamic_cast<const ShortEventDescriptor*>(d)) {
        checkText(s->event_name);
        checkText(s->text);
        if (s->language_code.size() == 3)
            rebuilt = eit::shortEventDescriptor(s->language_code, s->event_name, s->text);
    } else if (auto* x = dynamic_cast<const ExtendedEventDescriptor*>(d)) {
        std::vector<std::pair<std::string, std::string>> items;
        for (const auto& item : x->items) {
            checkText(item.first);
            checkText(item.second);
            items.emplace_back(item.first, item.second);
        }
        checkText(x->text);
        if (x->language_code.size() == 3)
            rebuilt = eit::extendedEventDescriptor(static_cast<uint8_t>(x->descriptor_number),
                                                   static_cast<uint8_t>(x->last_descriptor_number),
                                                   x->language_code, items, x->text);
    }
    if (rebuilt.empty())
        return;  // a field the builders refuse: cut short, or numbers out of order
    Descriptors again(rebuilt);
    VELM_REQUIRE(again.list.size() == 1 && describe(again.list.front()) == describe(d),
                 "descriptor " + hex(d->raw) + " written again as " + hex(rebuilt) + " reads differently");
}

void checkDescriptorLoop(const std::string& loop)
{
    Descriptors built(loop);
    size_t pos = 0;
    for (const Descriptor* d : built.list) {
        VELM_REQUIRE(d->raw.size() >= 2 && d->raw.size() == 2 + static_cast<uint8_t>(d->raw[1]) &&
                         loop.compare(pos, d->raw.size(), d->raw) == 0 && d->Tag() == static_cast<uint8_t>(d->raw[0]),
                     "descriptor at byte " + std::to_string(pos) + " keeps its own bytes");
        pos += d->raw.size();
        checkRebuilt(d);
    }
    const size_t left = loop.size() - pos;
    VELM_REQUIRE(left < 2 || 2 + static_cast<size_t>(static_cast<uint8_t>(loop[pos + 1])) > left,
                 "the walk stops only at a descriptor that runs past the loop (byte " + std::to_string(pos) + ")");
    VELM_REQUIRE(validUtf8(eit::joinedExtendedText(built.list)), "the joined extended text is valid UTF-8");
}

void checkEventEntry(const uint8_t* data, size_t size)
{
    eit::Event ev;
    std::string error;
    if (!eit::decodeEventEntry(data, size, ev, &error))
        return;
    const std::string entry(reinterpret_cast<const char*>(data), size);
    const std::string written = eit::encodeEventEntry(ev, &error);
    VELM_REQUIRE(written == entry, "event entry " + hex(entry) + " is written back as " + hex(written) + " " + error);
}

// Where the reader finds complete sections: stuffing skipped, section_length
// trusted; the last span may be cut short by the end.
std::vector<std::pair<size_t, size_t>> sectionSpans(const std::string& data)
{
    std::vector<std::pair<size_t, size_t>> spans;
    const uint8_t* p = bytesOf(data);
    size_t pos = 0;
    while (pos < data.size()) {
        if (p[pos] == 0xFF) {
            ++pos;
            continue;
        }
        if (data.size() - pos < 3)
            break;
        const size_t total = 3 + (static_cast<size_t>(p[pos + 1] & 0x0F) << 8 | p[pos + 2]);
        if (total > data.size() - pos)
            break;
        spans.emplace_back(pos, total);
        pos += total;
    }
    return spans;
}

void checkSection(const eit::Section& sec, const std::string& original)
{
    std::string error;
    const std::string written = eit::writeSection(sec, &error);
    VELM_REQUIRE(!written.empty(), "a section read is written again: " + error);
    const eit::ReadResult again = eit::readSections(bytesOf(written), written.size());
    VELM_REQUIRE(again.errors.empty() && again.sections.size() == 1 && describe(again.sections[0]) == describe(sec),
                 "section written again reads differently:\n" + describe(sec));
    VELM_REQUIRE(written.size() == original.size(), "a section written again keeps its size");
    for (size_t i = 0; i + eit::crcSize < written.size(); ++i) {
        // Byte 1: reserved bits; byte 5: reserved bits and current_next_indicator.
        const uint8_t mask = i == 1 ? 0x8F : i == 5 ? 0x3E : 0xFF;
        VELM_REQUIRE(((static_cast<uint8_t>(written[i]) ^ static_cast<uint8_t>(original[i])) & mask) == 0,
                     "section written again differs at byte " + std::to_string(i) + ": " + hex(written) +
                         " read from " + hex(original));
    }
    for (const eit::Event& ev : sec.events) {
        const std::string entry = eit::encodeEventEntry(ev, &error);
        VELM_REQUIRE(!entry.empty(), "an event read is written again: " + error);
        eit::Event back;
        const bool decoded = eit::decodeEventEntry(bytesOf(entry), entry.size(), back, &error);
        VELM_REQUIRE(decoded && describe(back) == describe(ev),
                     "event entry written again reads differently: " + describe(ev));
        checkDescriptorLoop(ev.descriptors);
    }
}

void checkSections(const std::string& data)
{
    std::string fixed = data;
    const std::vector<std::pair<size_t, size_t>> spans = sectionSpans(data);
    for (const auto& [pos, total] : spans) {
        if (total < 3 + eit::crcSize)
            continue;
        const uint32_t crc = eit::crc32mpeg2(bytesOf(fixed) + pos, total - eit::crcSize);
        for (size_t i = 0; i < eit::crcSize; ++i)
            fixed[pos + total - eit::crcSize + i] = static_cast<char>(crc >> (24 - 8 * i));
    }
    eit::readSections(bytesOf(data), data.size());

    const eit::ReadResult all = eit::readSections(bytesOf(fixed), fixed.size());
    std::string oneByOne;
    for (const auto& [pos, total] : spans) {
        const std::string section = fixed.substr(pos, total);
        const eit::ReadResult one = eit::readSections(bytesOf(section), section.size());
        VELM_REQUIRE(one.sections.size() + one.errors.size() == 1, "one span, one section or one error");
        for (const eit::Section& sec : one.sections) {
            checkSection(sec, section);
            oneByOne += describe(sec);
        }
    }
    std::string together;
    for (const eit::Section& sec : all.sections)
        together += describe(sec);
    VELM_REQUIRE(together == oneByOne, "the data file's sections are those read one by one");
}

// A decoded text stored in 'table' and decoded again.
std::string storedAndShown(const std::string& utf8, uint8_t table)
{
    std::string error;
    const std::string stored = eit::utf8ToText(utf8, table, &error);
    VELM_REQUIRE(error.empty(), "table " + std::to_string(table) + " can be written: " + error);
    return eit::textToUtf8(stored);
}

void checkTextRoundTrip(const std::string& raw)
{
    const std::string shown = eit::textToUtf8(raw);
    VELM_REQUIRE(validUtf8(shown), "text " + hex(raw) + " decodes to valid UTF-8");
    const uint8_t first = raw.empty() ? 0x20 : static_cast<uint8_t>(raw[0]);
    // The table the text names when it can be written in it, else the default table.
    const bool writable = (first >= 0x01 && first <= 0x0B && first != 0x08) || (first >= 0x11 && first <= 0x15);
    const uint8_t table = writable ? first : 0;
    const std::string once = storedAndShown(shown, table);
    if (table == 0x11 || table == 0x15) {
        VELM_REQUIRE(once == shown, "text " + hex(shown) + " comes back from table " + std::to_string(table) + " as " +
                                        hex(once));
    } else {
        const std::string twice = storedAndShown(once, table);
        VELM_REQUIRE(twice == once, "text " + hex(once) + " changes again in table " + std::to_string(table) +
                                        " to " + hex(twice));
    }
}

void checkExtendedParts(const std::string& text)
{
    std::string error;
    const std::vector<std::string> parts = eit::extendedEventDescriptors("eng", text, &error);
    if (parts.empty())
        return;
    std::string loop;
    for (const std::string& part : parts) {
        VELM_REQUIRE(part.size() <= 2 + 255, "an extended event descriptor holds at most 255 bytes");
        loop += part;
    }
    Descriptors built(loop);
    VELM_REQUIRE(built.list.size() == parts.size(), "every part reads as a descriptor");
    const std::string joined = eit::joinedExtendedText(built.list);
    const std::string whole = eit::textToUtf8(text);
    VELM_REQUIRE(joined == whole, "text " + hex(text) + " spread over " + std::to_string(parts.size()) +
                                      " descriptors joins as " + hex(joined) + ", not " + hex(whole));
    // A receiver may show the parts one by one: each part of a well-formed text
    // (one that decodes without U+FFFD) decodes alone, and the decoded parts
    // make the whole. No cut can keep a diacritical mark with its letter when a
    // whole part's worth (248 bytes) of DVB control codes lies between them.
    if (whole.find("\xEF\xBF\xBD") != std::string::npos)
        return;
    size_t run = 0;
    for (const char c : text) {
        const uint8_t b = static_cast<uint8_t>(c);
        run = b >= 0x80 && b <= 0x9F && b != 0x8A ? run + 1 : 0;
        if (run >= 248)
            return;
    }
    std::string oneByOne;
    for (const Descriptor* d : built.list) {
        const auto* e = dynamic_cast<const ExtendedEventDescriptor*>(d);
        VELM_REQUIRE(e != nullptr, "every part reads as an extended event descriptor");
        oneByOne += eit::textToUtf8(e->text);
    }
    VELM_REQUIRE(oneByOne == whole, "text " + hex(text) + " spread over " + std::to_string(parts.size()) +
                                        " descriptors decodes part by part as " + hex(oneByOne) + ", not " +
                                        hex(whole));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkSections(bytes);
    checkEventEntry(data, size);
    checkDescriptorLoop(bytes);
    checkTextRoundTrip(bytes);
    checkExtendedParts(bytes);
    return 0;
}
