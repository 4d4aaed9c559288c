/*
 * Turns an event's broadcast descriptor loop into the texts a guide shows, and cuts such texts
 * down for one-line listings. eventTexts builds the descriptor objects, takes the language, title
 * and short text from the first short event descriptor only, joins the extended texts, then
 * deletes every descriptor it built. firstWords walks the bytes once, folding runs of blanks into
 * one space and counting only UTF-8 lead bytes as characters.
 */
#include "tools/check/event_texts.h"

#include <list>

#include "eit/dvb_text.h"
#include "eit/eit_descriptors.h"
#include "host/eit.h"

namespace feed::check {

EventTexts eventTexts(const std::string& loop)
{
    EventTexts texts;
    std::list<Descriptor*> descriptors;
    emu::eit::buildDescriptors(loop, descriptors);
    for (const Descriptor* d : descriptors) {
        if (d->Tag() != DESCR_SHORT_EVENT)
            continue;
        const auto* s = static_cast<const ShortEventDescriptor*>(d);
        texts.language = s->language_code;
        texts.title = emu::eit::textToUtf8(s->event_name);
        texts.shortText = emu::eit::textToUtf8(s->text);
        // Later short event descriptors are ignored, so a second language never overwrites the
        // first.
        break;
    }
    texts.description = emu::eit::joinedExtendedText(descriptors);
    for (Descriptor* d : descriptors)
        delete d;
    return texts;
}

std::string firstWords(const std::string& text, size_t words, size_t characters)
{
    std::string out;
    size_t taken = 0, shown = 0;
    bool blank = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            blank = true;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            continue;
        if (blank) {
            // The word limit is checked only when a new word begins, so trailing blanks alone
            // never add " ...".
            if (taken == words)
                return out + " ...";
            if (!out.empty())
                out += ' ';
            ++taken;
            blank = false;
        }
        // Only lead bytes are counted, so a multi-byte character counts once; with characters=3,
        // "abcd" keeps "abc" and returns "abc..." when 'd' begins.
        if ((c & 0xC0) != 0x80 && shown++ == characters) {
            // A text without blanks (Chinese, Japanese) is cut by characters.
            return out + "...";
        }
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace feed::check
