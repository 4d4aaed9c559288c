// Genres of categories in the languages of European listings, in whatever case
// and with whatever accents listings write them, and the publisher's own
// category file over them.
#include <gtest/gtest.h>

#include "tools/listing/category_genres.h"
#include "tools/listing/genre_words.h"
#include "tools/listing/text_checks.h"

namespace {

// The languages overlap: the same word can appear under several, and each must map to the same
// genre.
TEST(GenreWordsTest, CategoriesOfEuropeanListingsInAnyCaseAndWithOrWithoutAccents)
{
    // A genre of -1 means genreOf finds none.
    const struct {
        const char* language;
        const char* category;
        int genre;
    } cases[] = {
        {"ger", "Krimi", 0x11},
        {"ger", "NACHRICHTEN", 0x20},
        {"ger", "Dokumentation", 0x23},
        {"ger", "Magazin", 0x81},
        {"ger", "KOMÖDIE", 0x14},
        {"ger", "Fussball", 0x43},  // "Fußball" without the ß
        {"fre", "Série", 0x10},
        {"fre", "serie", 0x10},
        {"fre", "SÉRIE", 0x10},
        {"fre", "Se\xCC\x81rie", 0x10},  // é as e and a combining acute
        {"fre", "Téléfilm", 0x10},
        {"fre", "Journal", 0x20},
        {"fre", "Jeunesse", 0x50},
        {"fre", "Dessin-animé", 0x55},
        {"ita", "Attualità", 0x20},
        {"ita", "CARTONI ANIMATI", 0x55},
        {"spa", "Película", 0x10},
        {"spa", "PELICULA", 0x10},
        {"por", "Notícias", 0x20},
        {"dut", "Nieuws/Actualiteiten", 0x20},
        {"dut", "Kunst / Cultuur", 0x70},
        {"pol", "Magazyn", 0x81},
        {"pol", "Dla dzieci", 0x50},
        {"pol", "PIŁKA NOŻNA", 0x43},
        {"pol", "Rozrywka", 0x30},
        {"gre", "Ειδήσεις", 0x20},
        {"gre", "ΕΙΔΗΣΕΙΣ", 0x20},
        // Words that mean different things in different listings get what
        // they mean in all of them, or nothing: French "feuilleton" is a
        // serial, German the arts pages; "cinéma" is films as a subject, as in
        // English; German "Spiel" is a game and a match.
        {"fre/ger", "Feuilleton", -1},
        {"fre", "Cinéma", 0x76},
        {"ger", "Spiel", -1},
        // Whole categories only.
        {"ger", "Krimis", -1},
        {"ger", "Krimi Komödie", -1},
    };
    // The language only labels a failure; genreOf sees the category alone, so a word cannot mean
    // one genre in one listing and another elsewhere.
    for (const auto& c : cases)
        EXPECT_EQ(feed::xmltv::genreOf(c.category), c.genre) << c.language << " " << c.category;
}

// Going by the cases, categoryKey trims blanks at both ends, lowers case, drops accents, writes ß,
// Œ and Ĳ as two letters, folds Greek final sigma to σ, turns a hyphen or a slash between blanks
// into one space, and keeps '&' and an empty category as they are.
TEST(GenreWordsTest, CategoryKeysFoldCaseMarksAndBlanks)
{
    const struct {
        const char* category;
        const char* key;
    } cases[] = {
        {"  Science-Fiction\t", "science fiction"},
        {"Fußball", "fussball"},
        {"ŒUVRE", "oeuvre"},
        {"Ĳsselmeer", "ijsselmeer"},
        {"Ειδήσεις", "ειδησεισ"},
        {"Kunst & Kultur", "kunst & kultur"},
        {"新闻 / 天气", "新闻 天气"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feed::xmltv::categoryKey(c.category), c.key) << c.category;
}

// The publisher's file takes CATEGORY = GENRE lines with # comments, blank lines, extra spaces and
// CR line ends; a genre is a hexadecimal code in either case, none, or a word, as Seifenoper takes
// 0x15 from Soap Opera and Tier & Natur 0x91 from Natur.
TEST(CategoryGenresTest, ThePublishersLinesGoBeforeTheBuiltInWords)
{
    feed::CategoryGenres genres;
    std::string error;
    ASSERT_TRUE(genres.read("# our listing's words\n"
                            "Tierdoku = 0x91\n"
                            "\n"
                            "  Magazin   =  0x22  \r\n"
                            "Kultur = none\n"
                            "Reality-TV = 0xf3\n"
                            "Seifenoper = Soap Opera\n"
                            "Tier & Natur = Natur\n",
                            &error))
        << error;
    // known tells whether the file or the built-in words have the category at all: "Kultur = none"
    // is known with no genre, Kabarett is unknown, and Nachrichten, not in the file, still gets
    // its built-in genre; lookups fold keys too, so TIERDOKU and "reality tv" match.
    const struct {
        const char* category;
        int genre;
        bool known;
    } cases[] = {
        {"TIERDOKU", 0x91, true},   {"Magazin", 0x22, true},    {"Kultur", -1, true},
        {"reality tv", 0xF3, true}, {"Seifenoper", 0x15, true}, {"tier & natur", 0x91, true},
        {"Nachrichten", 0x20, true}, {"Kabarett", -1, false},
    };
    for (const auto& c : cases) {
        // Starts opposite to the expected value, so the check fails unless genreOf writes known.
        bool known = !c.known;
        EXPECT_EQ(genres.genreOf(c.category, &known), c.genre) << c.category;
        EXPECT_EQ(known, c.known) << c.category;
    }
}

// Each text has one bad line; read must fail with an error that starts "line N: " and the reason
// and ends with ": " and the quoted bad line.
TEST(CategoryGenresTest, ABadLineIsNamedWithItsNumberAndNothingIsTaken)
{
    // Codes need 0x and two digits (11 and 0x1 are refused); KRIMI repeats Krimi once keys are
    // folded and names the earlier line; the bad line is quoted without its CR, and bytes count
    // from 1, so the 0xF6 after "Kom" is byte 4.
    const struct {
        std::string text;
        int line;
        std::string badLine;
        const char* why;
    } cases[] = {
        {"Krimi 0x11\n", 1, "Krimi 0x11", "expected CATEGORY = GENRE"},
        {"# ours\n= 0x11\n", 2, "= 0x11", "no category before the '='"},
        {"Krimi =\n", 1, "Krimi =", "no genre after the '='"},
        {"Krimi = 0x05\n", 1, "Krimi = 0x05", "0x05 is no DVB genre"},
        {"Krimi = 0xC1\n", 1, "Krimi = 0xC1", "0xC1 is no DVB genre"},
        {"Krimi = 11\n", 1, "Krimi = 11", "\"11\" is no genre"},
        {"Krimi = 0x1\n", 1, "Krimi = 0x1", "\"0x1\" is no genre"},
        {"Krimi = Krimskrams", 1, "Krimi = Krimskrams", "\"Krimskrams\" is no genre"},
        {"Krimi = 0x11\nTierdoku = 0x91\nKRIMI = 0x12\n", 3, "KRIMI = 0x12",
         "category \"KRIMI\" is given on line 1 already"},
        {"Tierdoku = 0x91\r\nKom\xF6" "die = 0x14\r\n", 2, "Kom\xF6" "die = 0x14",
         "invalid UTF-8 at byte 4 of the line (0xF6)"},
    };
    for (const auto& c : cases) {
        feed::CategoryGenres genres;
        std::string error;
        EXPECT_FALSE(genres.read(c.text, &error)) << c.text;
        // rfind with position 0 matches only at the start, so this is a starts-with check.
        EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ": " + c.why, 0), 0u) << error;
        const std::string quoted = ": " + feed::quotedLine(c.badLine);
        // Something must come before the quoted line, and the error must end with it.
        EXPECT_TRUE(error.size() > quoted.size() &&
                    error.compare(error.size() - quoted.size(), quoted.size(), quoted) == 0)
            << error;
        // Nothing is taken, not even the good lines before the bad one.
        EXPECT_TRUE(genres.empty()) << c.text;
    }
}

}  // namespace
