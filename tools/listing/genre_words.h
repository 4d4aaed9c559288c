// The DVB genres of the category words XMLTV listings give, in English and in
// the languages of European listings (German, French, Italian, Spanish,
// Portuguese, Dutch, Polish, Greek), and how a category is matched.
#ifndef TOOLS_LISTING_GENRE_WORDS_H
#define TOOLS_LISTING_GENRE_WORDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace feed::xmltv {

// A category as it is matched: lower case, accents and other marks taken off
// Latin and Greek letters ("Série", "SERIE" and "Serie" are "serie"; "Fußball"
// is "fussball", "Piłka" "pilka", "ΕΙΔΗΣΕΙΣ" and "Ειδήσεις" are one), with
// '-', '_', '/' and white space read as one blank and none at either end.
// Other characters stand as they are.
std::string categoryKey(const std::string& category);

// The DVB genre (content_nibble_level_1 << 4 | content_nibble_level_2, as the
// content descriptor holds it) of a category of the built-in tables, matched
// by categoryKey(); -1 for a category with no DVB genre.
int genreOf(const std::string& category);

struct GenreWord {
    const char* words;  // as listings of the language spell them
    uint8_t genre;
};
struct GenreWords {
    const char* language;  // DVB code: "eng", "ger", ...
    std::vector<GenreWord> words;
};
// The built-in tables, English first. A word two languages share has one
// genre in both; a word whose meaning differs between the languages (French
// "feuilleton", a serial, is the arts pages in German) is in neither.
const std::vector<GenreWords>& genreTables();

}  // namespace feed::xmltv

#endif
