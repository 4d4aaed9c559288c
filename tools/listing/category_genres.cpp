/*
 * Maps a listing's categories to DVB content bytes. read checks each publisher line into a local
 * map and merges it into byKey_ only once the whole text has passed, so a failing file leaves
 * earlier entries as they were. genreOf tries the publisher's key first and falls back to the
 * built-in words.
 */
#include "tools/listing/category_genres.h"

#include <cctype>

#include "tools/listing/genre_words.h"
#include "tools/listing/text_checks.h"

namespace feed {
namespace {

// Strips spaces and tabs from both ends; a string of only blanks gives "".
std::string trimmed(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The content byte of "0xNN"; -1 when 'text' is not two hexadecimal digits after 0x.
int contentByte(const std::string& text)
{
    // Only exactly four characters qualify: "0x1F" gives 1*16+15 = 31, while "0x1" or "0x123"
    // gives -1.
    if (text.size() != 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return -1;
    int value = 0;
    for (size_t i = 2; i < 4; ++i) {
        const char c = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
        if (c >= '0' && c <= '9')
            value = value * 16 + (c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + (c - 'a' + 10);
        else
            return -1;
    }
    return value;
}

}  // namespace

int CategoryGenres::genreOf(const std::string& category, bool* known) const
{
    // With no publisher lines, the key is not computed and the built-in words answer alone.
    if (!byKey_.empty()) {
        const auto own = byKey_.find(xmltv::categoryKey(category));
        if (own != byKey_.end()) {
            if (known)
                *known = true;
            // A "none" line stores -1 yet still reports the category as known.
            return own->second.genre;
        }
    }
    const int genre = xmltv::genreOf(category);
    if (known)
        *known = genre >= 0;
    return genre;
}

bool CategoryGenres::read(const std::string& text, std::string* error)
{
    std::map<std::string, Line> lines;
    const bool read = readLines(
        text,
        [&](const std::string& line, int number) -> std::string {
            const std::string whole = trimmed(line);
            if (whole.empty() || whole[0] == '#')
                return std::string();
            // The last '=' splits the line, so a category containing '=' keeps all but the final
            // one.
            const size_t equals = whole.rfind('=');
            if (equals == std::string::npos)
                return "expected CATEGORY = GENRE (GENRE: a content byte as 0x11, a category velmfeed knows, or none)";
            const std::string category = trimmed(whole.substr(0, equals));
            const std::string genreText = trimmed(whole.substr(equals + 1));
            const std::string key = xmltv::categoryKey(category);
            if (key.empty())
                return "no category before the '='";
            if (genreText.empty())
                return "no genre after the '=' (a content byte as 0x11, a category velmfeed knows, or none)";
            int genre = -1;
            // "none" goes through categoryKey, so it is matched the way categories are.
            if (xmltv::categoryKey(genreText) != "none") {
                genre = contentByte(genreText);
                // A byte below 0x10 has level 1 of 0, and 0xC0 to 0xEF has level 1 of C to E. For
                // example, 0x0A and 0xD2 are refused, while 0xF3 is taken.
                if (genre >= 0 && (genre < 0x10 || (genre >= 0xC0 && genre < 0xF0)))
                    return genreText + " is no DVB genre: its level 1, the first hexadecimal digit, is 1 to B, or F "
                                       "for a genre of the publisher's own";
                // Text that is not "0xNN" is looked up as a built-in category name.
                if (genre < 0)
                    genre = xmltv::genreOf(genreText);
                if (genre < 0)
                    return "\"" + genreText + "\" is no genre: give a content byte in hexadecimal (0x11), a category "
                                               "velmfeed knows (crime), or none";
            }
            // Duplicates are found by key, so two spellings with one key clash, and the message
            // names the earlier line.
            const auto [at, fresh] = lines.insert({key, Line{genre, number}});
            if (!fresh)
                return "category \"" + category + "\" is given on line " + std::to_string(at->second.line) +
                       " already";
            return std::string();
        },
        error);
    if (!read)
        return false;
    // A key given again in a later read replaces the earlier entry.
    for (auto& [key, l] : lines)
        byKey_[key] = l;
    return true;
}

}  // namespace feed
