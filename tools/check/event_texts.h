// "velmfeed check": an event's texts as a receiver's guide shows them: the
// title and short text of its first short event descriptor and its extended
// texts joined, each decoded from its DVB character table to UTF-8.
#ifndef TOOLS_CHECK_EVENT_TEXTS_H
#define TOOLS_CHECK_EVENT_TEXTS_H

#include <string>

namespace feed::check {

struct EventTexts {
    std::string language;  // of the first short event descriptor, as stored ("eng")
    std::string title, shortText, description;
};

// 'loop' is an event's descriptor loop as broadcast.
EventTexts eventTexts(const std::string& loop);

// The first 'words' words of 'text', at most 'characters' characters (blanks
// and line breaks folded to one space), with "..." when more follows; control
// characters dropped.
std::string firstWords(const std::string& text, size_t words, size_t characters = 80);

}  // namespace feed::check

#endif
