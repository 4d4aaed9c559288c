// Event descriptors: short and extended event descriptors written and read, a
// long text split over extended descriptors, and their parts joined again.
#include "eit/eit_descriptors.h"

#include <algorithm>
#include <memory>

#include "eit/dvb_text.h"
#include "eit/eit_bytes.h"
#include "host/eit.h"

namespace emu::eit {

using namespace detail;

namespace {

// descriptor_length is a single byte, so no descriptor body can exceed 255 bytes.
constexpr size_t maxDescriptorPayload = 255;
// Numbers, language, length_of_items and text_length of an extended event
// descriptor without items: what is left of its payload is text.
constexpr size_t extendedTextRoom = maxDescriptorPayload - 6;
// descriptor_number and last_descriptor_number are four bits each, so one text can span
// descriptors 0 to 15.
constexpr size_t maxExtendedDescriptors = 16;
// So a UCS-2 part, after its selector, always holds whole characters.
static_assert((extendedTextRoom - 1) % 2 == 0, "UCS-2 parts of even length");

// Reads fields of a descriptor body; a field that runs past the end is cut there.
struct FieldReader {
    // Points at the next unread byte and counts the bytes still readable; both advance together,
    // so left never exceeds what remains of the body.
    const uint8_t* p;
    size_t left;

    // Gives 0 once the body is used up, so a length byte missing at the end reads as an empty
    // field.
    unsigned byte()
    {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    // Clamps n to what is left, so a length that overshoots yields the bytes up to the end and
    // nothing beyond them.
    std::string take(size_t n)
    {
        n = std::min(n, left);
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
};

// The body holds the language (3 bytes), then the name length and name, then the text length and
// text. A body cut short leaves the later fields shorter or empty. The unique_ptr owns the object
// until it is returned, so a throwing assignment does not leak it.
Descriptor* makeShortEvent(const uint8_t* body, size_t len)
{
    std::unique_ptr<ShortEventDescriptor> d(new ShortEventDescriptor);
    FieldReader r{body, len};
    d->language_code = r.take(3);
    d->event_name = r.take(r.byte());
    d->text = r.take(r.byte());
    return d.release();
}

// The body holds a byte of two nibbles (number high, last low), the language, length_of_items with
// its items, then text_length and text.
Descriptor* makeExtendedEvent(const uint8_t* body, size_t len)
{
    std::unique_ptr<ExtendedEventDescriptor> d(new ExtendedEventDescriptor);
    FieldReader r{body, len};
    const unsigned numbers = r.byte();
    d->descriptor_number = static_cast<int>(numbers >> 4);
    d->last_descriptor_number = static_cast<int>(numbers & 0x0F);
    d->language_code = r.take(3);
    // length_of_items is clamped to the remaining body and read through a reader of its own, so a
    // malformed item cannot eat into the text that follows.
    const size_t itemsLength = std::min<size_t>(r.byte(), r.left);
    FieldReader items{r.p, itemsLength};
    r.p += itemsLength;
    r.left -= itemsLength;
    // Each pass consumes at least one byte while any remain, so the loop ends. Items bytes 02 'a'
    // 'b' 01 'c' yield the pair ("ab", "c"), and a trailing lone length byte gives a pair of empty
    // strings.
    while (items.left) {
        std::string description = items.take(items.byte());
        std::string item = items.take(items.byte());
        d->items.emplace_back(std::move(description), std::move(item));
    }
    d->text = r.take(r.byte());
    return d.release();
}

}  // namespace

std::string shortEventDescriptor(const std::string& lang3, const std::string& name, const std::string& text,
                                 std::string* error)
{
    // This is the payload without the two header bytes: language, name length, name, text length,
    // text. A 10-byte name and a 20-byte text give 35; the limit leaves 250 bytes for name and
    // text together.
    const size_t payload = 3 + 1 + name.size() + 1 + text.size();
    std::string why;
    // Only the first failing check is reported, and the language is checked before the size.
    if (lang3.size() != 3)
        why = format("language code of %zu bytes, not 3", lang3.size());
    else if (payload > maxDescriptorPayload)
        why = format("name and text of %zu bytes exceed the %zu of a short event descriptor", name.size() + text.size(),
                     maxDescriptorPayload - 5);
    if (!why.empty()) {
        if (error)
            *error = why;
        return std::string();
    }
    std::string out;
    put8(out, DESCR_SHORT_EVENT);
    put8(out, static_cast<unsigned>(payload));
    out += lang3;
    put8(out, static_cast<unsigned>(name.size()));
    out += name;
    put8(out, static_cast<unsigned>(text.size()));
    out += text;
    return out;
}

std::string extendedEventDescriptor(uint8_t number, uint8_t last, const std::string& lang3,
                                    const std::vector<std::pair<std::string, std::string>>& items,
                                    const std::string& text, std::string* error)
{
    std::string why;
    std::string itemBytes;
    for (const auto& item : items) {
        if (item.first.size() > 255 || item.second.size() > 255) {
            why = "an item field exceeds 255 bytes";
            break;
        }
        put8(itemBytes, static_cast<unsigned>(item.first.size()));
        itemBytes += item.first;
        put8(itemBytes, static_cast<unsigned>(item.second.size()));
        itemBytes += item.second;
    }
    // The payload counts the numbers byte, language, length_of_items, items, text_length and text.
    // The number and language checks run after the item loop and replace an item error with their
    // own message. The size check runs only when nothing has failed before it.
    const size_t payload = 1 + 3 + 1 + itemBytes.size() + 1 + text.size();
    if (number > 15 || last > 15 || number > last)
        why = format("descriptor number %u of last %u: numbers are 0 to 15, the number at most the last", number,
                     last);
    else if (lang3.size() != 3)
        why = format("language code of %zu bytes, not 3", lang3.size());
    else if (why.empty() && (itemBytes.size() > 255 || payload > maxDescriptorPayload))
        why = format("items and text of %zu bytes exceed the %zu of an extended event descriptor",
                     itemBytes.size() + text.size(), maxDescriptorPayload - 6);
    if (!why.empty()) {
        if (error)
            *error = why;
        return std::string();
    }
    std::string out;
    put8(out, DESCR_EXTENDED_EVENT);
    put8(out, static_cast<unsigned>(payload));
    // Number goes in the high nibble and last in the low one: number 2 of last 3 gives 0x23.
    put8(out, static_cast<unsigned>(number) << 4 | last);
    out += lang3;
    put8(out, static_cast<unsigned>(itemBytes.size()));
    out += itemBytes;
    put8(out, static_cast<unsigned>(text.size()));
    out += text;
    return out;
}

std::vector<std::string> extendedEventDescriptors(const std::string& lang3, const std::string& text,
                                                  std::string* error)
{
    // The selector at the start of the text is split off and copied in front of every part, so the
    // room for each part shrinks by its length.
    const size_t selLen = selectorLength(text);
    const std::string selector = text.substr(0, selLen);
    const uint8_t* body = bytesOf(text) + selLen;
    const size_t bodySize = text.size() - selLen;
    std::vector<std::string> parts;
    // cutLength decides how many bytes of the remainder fit in the next part. An empty text, or
    // one that is only a selector, leaves the body empty and yields no parts.
    for (size_t pos = 0; pos < bodySize;) {
        const size_t n = cutLength(body + pos, bodySize - pos, extendedTextRoom - selLen, selector);
        // Zero means no cut point fits; without this check pos would never advance and the loop
        // would not end.
        if (n == 0) {
            if (error)
                *error = format("text of %zu bytes holds a run of control codes below 0x20 longer than an "
                                "extended event descriptor's part, so some part would start with one",
                                text.size());
            return {};
        }
        parts.push_back(selector + std::string(reinterpret_cast<const char*>(body + pos), n));
        pos += n;
    }
    // The count can only be checked after all parts are cut, since the number of parts is not
    // known earlier.
    if (parts.size() > maxExtendedDescriptors) {
        if (error)
            *error = format("text of %zu bytes needs %zu extended event descriptors, more than %zu", text.size(),
                            parts.size(), maxExtendedDescriptors);
        return {};
    }
    std::vector<std::string> out;
    // Every part carries the same last number, the index of the final part.
    const uint8_t last = static_cast<uint8_t>(parts.empty() ? 0 : parts.size() - 1);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Items are left empty so all of the room goes to text. A failure here, such as a language
        // of the wrong length, leaves its reason in *error and discards all parts.
        std::string d = extendedEventDescriptor(static_cast<uint8_t>(i), last, lang3, {}, parts[i], error);
        if (d.empty())
            return {};
        out.push_back(std::move(d));
    }
    return out;
}

void buildDescriptors(const std::string& loop, std::list<Descriptor*>& out)
{
    const uint8_t* p = bytesOf(loop);
    const size_t size = loop.size();
    // Each descriptor needs at least its tag and length bytes; a single leftover byte ends the
    // walk without an error.
    for (size_t pos = 0; size - pos >= 2;) {
        const uint8_t tag = p[pos];
        const size_t len = p[pos + 1];
        // A descriptor longer than what remains stops the walk; the objects already appended stay
        // in the list.
        if (len > size - pos - 2)
            break;
        const uint8_t* body = p + pos + 2;
        std::unique_ptr<Descriptor> d;
        if (tag == DESCR_SHORT_EVENT)
            d.reset(makeShortEvent(body, len));
        else if (tag == DESCR_EXTENDED_EVENT)
            d.reset(makeExtendedEvent(body, len));
        else
            d.reset(new Descriptor(tag));
        // raw keeps the tag and length bytes as well, 2 + len bytes in all.
        d->raw.assign(reinterpret_cast<const char*>(p + pos), 2 + len);
        // Ownership passes to the list only after push_back succeeds; if push_back throws, the
        // unique_ptr still deletes the object.
        out.push_back(d.get());
        d.release();
        pos += 2 + len;
    }
}

std::string joinedExtendedText(const std::list<Descriptor*>& descriptors)
{
    struct Language {
        std::string code;
        std::vector<const ExtendedEventDescriptor*> parts;
    };
    std::vector<Language> languages;
    // Null entries and descriptors of other types are skipped. Languages are kept in the order in
    // which they first appear.
    for (const Descriptor* d : descriptors) {
        const auto* e = d ? dynamic_cast<const ExtendedEventDescriptor*>(d) : nullptr;
        if (!e)
            continue;
        auto lang = std::find_if(languages.begin(), languages.end(),
                                 [e](const Language& l) { return l.code == e->language_code; });
        if (lang == languages.end())
            lang = languages.insert(languages.end(), Language{e->language_code, {}});
        lang->parts.push_back(e);
    }
    std::string joined;
    for (Language& lang : languages) {
        // stable_sort keeps stream order among parts that share a descriptor_number.
        std::stable_sort(lang.parts.begin(), lang.parts.end(),
                         [](const ExtendedEventDescriptor* a, const ExtendedEventDescriptor* b) {
                             return a->descriptor_number < b->descriptor_number;
                         });
        std::string text;
        std::string selector, run;
        // Consecutive parts under one selector are joined as raw bytes and decoded once, so a
        // character split across parts is rebuilt. Parts X+"ab", "cd", X+"ef" with selector X
        // reach the decoder as X+"abcdef". A different selector first flushes the run collected
        // under the old one.
        for (const ExtendedEventDescriptor* part : lang.parts) {
            const size_t selLen = selectorLength(part->text);
            const std::string partSelector = part->text.substr(0, selLen);
            // Such a part adds no bytes and leaves the current selector unchanged.
            if (part->text.size() == selLen)
                continue;  // nothing but a selector
            if (selLen && partSelector != selector) {
                text += textToUtf8(selector + run);
                run.clear();
                selector = partSelector;
            }
            run.append(part->text, selLen, std::string::npos);
        }
        text += textToUtf8(selector + run);
        // A language whose parts decode to nothing adds no empty line.
        if (text.empty())
            continue;
        if (!joined.empty())
            joined.push_back('\n');
        joined += text;
    }
    return joined;
}

}  // namespace emu::eit
