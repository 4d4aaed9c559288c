// velmfeed's XMLTV input: the reader (times, encodings, entities, bad input),
// the field mapping (genres, ratings, episodes, languages), the conversion into
// a schedule (missing stops, zero lengths, overlaps, the swap shape) and the
// descriptors the feed builder writes for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "eit/eit_codec.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/listing/channel_map.h"
#include "tools/listing/genre_words.h"
#include "tools/publish/feed_builder.h"
#include "tools/listing/schedule_file.h"
#include "tools/listing/text_checks.h"
#include "tools/listing/xmltv_fields.h"
#include "tools/listing/xmltv_reader.h"
#include "tools/listing/xmltv_schedule.h"

namespace {

// VELM_TEST_SOURCE_DIR comes from the build, so fixtures are read from the source tree wherever
// the tests run.
const std::string kFixtures = std::string(VELM_TEST_SOURCE_DIR) + "/fixtures/xmltv/";

std::string fixture(const std::string& name) { return velmtest::readTextFile(kFixtures + name); }

// A document of one channel "c" and the given programme elements.
std::string docWith(const std::string& programmes)
{
    return "<?xml version=\"1.0\"?>\n<tv>\n<channel id=\"c\"><display-name>C</display-name></channel>\n" +
           programmes + "\n</tv>\n";
}

// A document declaring 'encoding' with one programme titled by 'title' (bytes
// in that encoding), on a line of its own.
std::string inEncoding(const std::string& encoding, const std::string& title)
{
    return "<?xml version=\"1.0\" encoding='" + encoding + "' ?>\n<tv><channel id=\"c\"/>\n"
           "<programme start=\"2026\" channel=\"c\">\n<title>" + title + "</title></programme></tv>\n";
}

// UTF-8 text (BMP only) as UTF-16LE bytes; a leading U+FEFF becomes the byte order mark.
std::string utf16le(const std::string& utf8)
{
    std::string out;
    // Handles one-, two- and three-byte UTF-8 sequences only; a four-byte sequence would be
    // misread, which is why callers keep to the BMP.
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t b = static_cast<uint8_t>(utf8[i]);
        uint32_t cp = b;
        size_t len = 1;
        // The lead byte decides the length. 0xE0 and above means three bytes, keeping its low four
        // bits; 0xC0 to 0xDF means two bytes, keeping five; anything lower is taken as a one-byte
        // character.
        if (b >= 0xE0)
            cp = b & 0x0F, len = 3;
        else if (b >= 0xC0)
            cp = b & 0x1F, len = 2;
        // Each continuation byte adds six bits. "中" is E4 B8 AD, which gives 0x4, then 0x138, then
        // 0x4E2D.
        for (size_t k = 1; k < len; ++k)
            cp = cp << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        // Low byte first: 0x4E2D is written as 2D 4E, and U+FEFF as FF FE.
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
        i += len;
    }
    return out;
}

// The descriptors of a loop by tag, in order.
std::multimap<int, std::string> descriptorsOf(const std::string& loop)
{
    std::multimap<int, std::string> out;
    // Each descriptor is a tag byte, a length byte and that many body bytes, and the stored string
    // keeps the tag and the length. A multimap keeps descriptors with equal tags in insertion
    // order, so equal_range gives them in loop order.
    for (size_t i = 0; i + 2 <= loop.size();) {
        const size_t len = static_cast<uint8_t>(loop[i + 1]);
        out.emplace(static_cast<uint8_t>(loop[i]), loop.substr(i, 2 + len));
        i += 2 + len;
    }
    return out;
}

// Times are YYYYMMDDhhmmss with trailing fields optional; missing fields read as the first month,
// the first day or midnight. An offset may follow, with or without a space, or one of a few zone
// names. "20261211180000 -0530" is 18:00 five and a half hours behind UTC, so 23:30Z. Accepted
// results lie from the epoch to 2^31 - 1 seconds; 19700101000000 +0100 falls an hour before the
// epoch and is refused.
TEST(XmltvTimeTest, FormsAndZonesOfTheFormat)
{
    const struct {
        const char* text;
        const char* utc;  // empty: refused
    } cases[] = {
        {"20261211180000 +0100", "2026-12-11T17:00:00Z"},
        {"20261211180000 -0530", "2026-12-11T23:30:00Z"},
        {"20261211180000+0800", "2026-12-11T10:00:00Z"},
        {"20261211180000", "2026-12-11T18:00:00Z"},
        {"202612111830", "2026-12-11T18:30:00Z"},
        {"2026121118", "2026-12-11T18:00:00Z"},
        {"20261211", "2026-12-11T00:00:00Z"},
        {"202612", "2026-12-01T00:00:00Z"},
        {"2026", "2026-01-01T00:00:00Z"},
        {"200007281733 BST", "2000-07-28T16:33:00Z"},
        {"20260101000000 UTC", "2026-01-01T00:00:00Z"},
        {"20240229120000 CEST", "2024-02-29T10:00:00Z"},
        {"19700101000000 +0000", "1970-01-01T00:00:00Z"},
        {"20380119031407 +0000", "2038-01-19T03:14:07Z"},
        {"20380119041407 +0100", "2038-01-19T03:14:07Z"},
        {"20380119031408 +0000", ""},
        {"19700101000000 +0100", ""},
        {"19691231235959", ""},
        {"20250229120000", ""},
        {"20261311000000", ""},
        {"20261211246000", ""},
        {"2026121118000", ""},
        {"20261211180000 +01", ""},
        {"20261211180000 +2500", ""},
        {"20261211180000 EST", ""},
        {"20261211180000 +0100x", ""},
        {"", ""},
        {"tomorrow", ""},
        {"202612111800000000", ""},
    };
    for (const auto& c : cases) {
        // t starts at -1 so that a refusal which wrote nothing still prints a time in the failure
        // message.
        int64_t t = -1;
        std::string why;
        const bool ok = feed::xmltv::parseTime(c.text, t, &why);
        if (*c.utc) {
            EXPECT_TRUE(ok) << c.text << ": " << why;
            EXPECT_EQ(feed::utcText(t), c.utc) << c.text;
        } else {
            EXPECT_FALSE(ok) << c.text << " read as " << feed::utcText(t);
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
    std::string why;
    int64_t t;
    // Refusing a time past the limit names the last time that is accepted.
    ASSERT_FALSE(feed::xmltv::parseTime("20400101000000", t, &why));
    EXPECT_NE(why.find("2038-01-19T03:14:07Z"), std::string::npos) << why;
}

// The cases show what matching does. Letter case is ignored, hyphen, underscore and a doubled
// space count alike, and blanks at the ends are ignored. A word inside a longer word ("Moviestar")
// is not found, and unknown text gives -1. Each genre is a DVB content byte: the high nibble is
// the level-1 class, the low nibble the level-2 kind.
TEST(XmltvFieldsTest, GenresOfCommonCategories)
{
    const struct {
        const char* category;
        int genre;
    } cases[] = {
        {"Movie", 0x10},       {"DRAMA", 0x10},       {"Thriller", 0x11},      {"Science-Fiction", 0x13},
        {"sci_fi", 0x13},      {"Comedy", 0x14},      {"Soap opera", 0x15},    {"News", 0x20},
        {"Weather", 0x21},     {"Documentary", 0x23}, {"Talk  show", 0x33},    {"Game show", 0x31},
        {"Sports", 0x40},      {"Football", 0x43},    {"Motor sport", 0x47},   {"Children", 0x50},
        {"Animation", 0x55},   {"Music", 0x60},       {"Jazz", 0x64},          {"Ballet", 0x66},
        {"Arts/Culture", 0x70}, {"Religion", 0x73},   {"Politics", 0x80},      {"Business", 0x82},
        {"Science", 0x90},     {"Nature", 0x91},      {"Technology", 0x92},    {"Travel", 0xA1},
        {"Cooking", 0xA5},     {"Shopping", 0xA6},    {"Gardening", 0xA7},     {" Cooking ", 0xA5},
        {"Things Unheard Of", -1}, {"", -1},          {"Moviestar", -1},       {"新闻", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feed::xmltv::genreOf(c.category), c.genre) << c.category;
    // Every entry of the tables is a DVB genre of levels 1 to A, and the genre
    // its words get: a word two languages share has one genre.
    for (const auto& table : feed::xmltv::genreTables())
        for (const auto& g : table.words) {
            EXPECT_GE(g.genre >> 4, 1) << table.language << " " << g.words;
            EXPECT_LE(g.genre >> 4, 0xA) << table.language << " " << g.words;
            EXPECT_EQ(feed::xmltv::genreOf(g.words), g.genre) << table.language << " " << g.words;
        }
}

TEST(XmltvFieldsTest, ParentalRatingsEpisodesAndLanguages)
{
    const struct {
        const char* value;
        int rating;
    } ratings[] = {{"12", 9}, {"4", 1}, {"18", 15}, {"FSK 16", 13}, {"16+", 13}, {"PG-13", 10}, {"TV-14", 11},
                   {"3", 0},  {"0", 0}, {"19", 0},  {"21", 0},      {"PG", 0},   {"", 0},       {"99999999", 0}};
    // The DVB rating is the minimum age minus 3, for ages 4 to 18: "12" gives 9, "4" gives 1, "18"
    // gives 15. The 16 in "FSK 16" or "16+" gives 13, "PG-13" gives 10 and "TV-14" gives 11. Ages
    // 3, 0, 19 and 21 lie outside the range and give 0, as do "PG" with no number, empty text and
    // an oversized number.
    for (const auto& r : ratings)
        EXPECT_EQ(feed::xmltv::parentalRatingOf(r.value), r.rating) << r.value;

    const struct {
        const char* system;
        const char* value;
        const char* text;
    } episodes[] = {
        {"xmltv_ns", "1.4.0/2", "S2 E5"}, {"xmltv_ns", " 0 . 12/13 . 0/3", "S1 E13/13"},
        {"xmltv_ns", "0..", "S1"},         {"xmltv_ns", ".5.", "E6"},
        {"xmltv_ns", "..", ""},            {"xmltv_ns", "1.2.3.4", ""},
        {"xmltv_ns", "a.b.", ""},          {"onscreen", "Ep. 7", "Ep. 7"},
        {"dd_progid", "EP0123", ""},
    };
    // xmltv_ns counts from zero as season.episode.part, so "1.4.0/2" is season 2, episode 5, with
    // the part unused. A "/total" on the episode is kept ("12/13" gives E13/13), blanks around
    // fields are allowed and empty fields are left out. Four fields or non-numbers give "".
    // onscreen text passes unchanged and other systems give "".
    for (const auto& e : episodes)
        EXPECT_EQ(feed::xmltv::episodeText({e.system, e.value}), e.text) << e.system << " " << e.value;
    // xmltv_ns wins over onscreen whatever their order; when xmltv_ns yields nothing, the onscreen
    // text is used.
    EXPECT_EQ(feed::xmltv::episodeTextOf({{"onscreen", "Ep. 7"}, {"xmltv_ns", "2.0."}}), "S3 E1");
    EXPECT_EQ(feed::xmltv::episodeTextOf({{"onscreen", "Ep. 7"}, {"xmltv_ns", ".."}}), "Ep. 7");

    const struct {
        const char* lang;
        const char* dvb;
    } langs[] = {{"en", "eng"}, {"EN", "eng"}, {"en_GB", "eng"}, {"zh", "chi"}, {"zh-Hant", "chi"},
                 {"zho", "chi"}, {"chi", "chi"}, {"de", "ger"},   {"fr_FR", "fre"}, {"", ""}, {"x1", ""}};
    // Two- and three-letter codes in any case, with any region after '_' or '-' ignored, map to
    // DVB three-letter codes such as "chi", "ger" and "fre". An unknown code gives "".
    for (const auto& l : langs)
        EXPECT_EQ(feed::xmltv::dvbLanguage(l.lang), l.dvb) << l.lang;

    const std::vector<feed::xmltv::Text> titles = {{"de", "Nachrichten"}, {"en", "News"}, {"zh", "新闻"}};
    // pick takes the text of the first preferred language present ("chi" before "eng"). When none
    // matches it falls back to the first text in the document ("Nachrichten"), and with no texts
    // it returns null.
    EXPECT_EQ(feed::xmltv::pick(titles, {"chi", "eng"})->value, "新闻");
    EXPECT_EQ(feed::xmltv::pick(titles, {"fre", "eng"})->value, "News");
    EXPECT_EQ(feed::xmltv::pick(titles, {"fre"})->value, "Nachrichten");
    EXPECT_EQ(feed::xmltv::pick({}, {"eng"}), nullptr);
}

TEST(XmltvReaderTest, ReadsChannelsProgrammesEntitiesAndLanguages)
{
    feed::xmltv::Document doc;
    std::string error;
    ASSERT_TRUE(feed::xmltv::readDocument(fixture("listing.xml"), "listing.xml", doc, &error)) << error;
    ASSERT_EQ(doc.channels.size(), 3u);
    EXPECT_EQ(doc.channels[1].id, "news.qvr.example");
    ASSERT_EQ(doc.channels[1].displayNames.size(), 2u);
    EXPECT_EQ(doc.channels[1].displayNames[1].value, "QVR 新闻");
    ASSERT_EQ(doc.programmes.size(), 8u);
    const feed::xmltv::Programme& fish = doc.programmes[0];
    EXPECT_EQ(fish.line, 16);
    // Entity references in element text are decoded: the ampersand, quotes and angle brackets come
    // out as plain characters.
    EXPECT_EQ(fish.titles.at(0).value, "Fish & Chips");
    EXPECT_EQ(fish.subTitles.at(0).value, "The \"Big\" Fry");
    EXPECT_EQ(fish.descs.at(0).value, "Chefs compete <live> in the kitchen.");
    EXPECT_EQ(fish.categories.size(), 3u);
    ASSERT_EQ(fish.episodeNums.size(), 1u);
    EXPECT_EQ(fish.episodeNums[0].system, "xmltv_ns");
    ASSERT_EQ(fish.ratings.size(), 1u);
    EXPECT_EQ(fish.ratings[0].system, "BBFC");
    EXPECT_EQ(fish.ratings[0].value, "12");
    EXPECT_EQ(feed::utcText(fish.start), "2026-12-11T17:00:00Z");
    EXPECT_TRUE(fish.hasStop);
    EXPECT_FALSE(doc.programmes[1].hasStop);
    const feed::xmltv::Programme& news = doc.programmes[5];
    ASSERT_EQ(news.titles.size(), 2u);
    EXPECT_EQ(news.titles[1].lang, "zh");
    EXPECT_EQ(news.titles[1].value, "晚间新闻");
    EXPECT_EQ(news.descs[0].value, "今日要闻。");  // a character reference
}

TEST(XmltvReaderTest, ReadsTheEncodingsDocumentsDeclare)
{
    // Each document declares its encoding and the reader turns every one into UTF-8 titles. The
    // UTF-16 case has no declaration and is recognised by its byte order mark alone.
    const struct {
        std::string file, bytes, title;
    } cases[] = {
        {"latin1.xml", fixture("latin1.xml"), "Café crème"},
        {"cp1252.xml", fixture("cp1252.xml"), "Preis: 5 € „Grüße“"},
        {"koi8", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><tv><channel id=\"c\"/>"
                 "<programme start=\"2026\" channel=\"c\"><title>\xED\xC9\xD2</title></programme></tv>",
         "Мир"},
        {"utf16", utf16le("\xEF\xBB\xBF<tv><channel id=\"c\"/><programme start=\"2026\" channel=\"c\">"
                          "<title>中文</title></programme></tv>"),
         "中文"},
        // Multi-byte charsets: two-byte, four-byte (GB18030), and trail bytes
        // that are ASCII markup characters ('{' in Shift_JIS, '@'-range in Big5).
        {"gb2312", inEncoding("GB2312", "\xD6\xD0\xCE\xC4"), "中文"},
        {"gb18030", inEncoding("gb18030", "\xA8\xA6\x94\x39\xFC\x36\x81\x32\xCE\x39"), "é😀ก"},
        {"big5", inEncoding("Big5", "\xA4\xA4\xA4\xE5\xA4\x40"), "中文一"},
        {"shift_jis", inEncoding("Shift_JIS", "\x93\xFA\x96\x7B"), "日本"},
        {"euc-kr", inEncoding("EUC-KR", "\xC7\xD1\xB1\xB9"), "한국"},
    };
    for (const auto& c : cases) {
        feed::xmltv::Document doc;
        std::string error;
        ASSERT_TRUE(feed::xmltv::readDocument(c.bytes, c.file, doc, &error)) << c.file << ": " << error;
        ASSERT_EQ(doc.programmes.size(), 1u) << c.file;
        EXPECT_EQ(doc.programmes[0].titles.at(0).value, c.title) << c.file;
    }
}

// Listings labelled ISO-8859-1 are often windows-1252 (Windows programs write
// that label): bytes 0x80 to 0x9F are read as windows-1252 is, as browsers
// do, with one warning naming the first line where such a byte is.
TEST(XmltvReaderTest, Windows1252LabelledIso88591IsReadAsWindows1252WithOneWarning)
{
    // Quotes, dashes and the euro sign at bytes 0x80 to 0x9F, where ISO-8859-1 has only control
    // characters.
    const std::string quotes = "It\x92s \x96 \x93Q\x94 5 \x80";  // in windows-1252
    const struct {
        const char* encoding;
        std::string title, title2;  // bytes in the document
        std::string expected, expected2;
        const char* warningAt;  // empty: no warning
    } cases[] = {
        {"ISO-8859-1", quotes, "Sp\xE4ter\x85", "It’s – “Q” 5 €", "Später…", "in.xml:4:"},
        {"iso-8859-1", quotes, "Sp\xE4ter", "It’s – “Q” 5 €", "Später", "in.xml:4:"},
        {"latin1", "Caf\xE9", "Sp\xE4ter\x85", "Café", "Später…", "in.xml:6:"},
        {"ISO_8859-1", quotes, "Sp\xE4ter", "It’s – “Q” 5 €", "Später", "in.xml:4:"},
        {"l1", quotes, "Sp\xE4ter", "It’s – “Q” 5 €", "Später", "in.xml:4:"},
        // Undefined in windows-1252: what ISO-8859-1 makes of them.
        {"ISO-8859-1", "A\x81\x8D\x8F\x90\x9D\x80", "B", "A\u0081\u008D\u008F\u0090\u009D€", "B", "in.xml:4:"},
        // Only Latin-1's printable range: ISO-8859-1 as declared, no warning.
        {"ISO-8859-1", "Caf\xE9 cr\xE8me", "Sp\xE4ter", "Café crème", "Später", ""},
        {"latin1", "\xA9 \xFF", "Sp\xE4ter", "© ÿ", "Später", ""},
        // Declared as what it is: no warning.
        {"windows-1252", quotes, "Sp\xE4ter\x85", "It’s – “Q” 5 €", "Später…", ""},
    };
    for (const auto& c : cases) {
        const std::string doc = "<?xml version=\"1.0\" encoding=\"" + std::string(c.encoding) +
                                "\"?>\n<tv><channel id=\"c\"/>\n<programme start=\"2026\" channel=\"c\">\n<title>" +
                                c.title + "</title></programme>\n<programme start=\"2027\" channel=\"c\">\n<title>" +
                                c.title2 + "</title></programme></tv>\n";
        feed::xmltv::Document parsed;
        std::string error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(feed::xmltv::readDocument(doc, "in.xml", parsed, &error, &warnings)) << c.encoding << ": " << error;
        ASSERT_EQ(parsed.programmes.size(), 2u) << c.encoding;
        EXPECT_EQ(parsed.programmes[0].titles.at(0).value, c.expected) << c.encoding;
        EXPECT_EQ(parsed.programmes[1].titles.at(0).value, c.expected2) << c.encoding;
        // warnings.at(0) in the message is evaluated only when the expectation fails, that is when
        // a warning exists.
        if (!*c.warningAt) {
            EXPECT_TRUE(warnings.empty()) << c.encoding << ": " << warnings.at(0);
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.encoding;
        // rfind(prefix, 0) == 0 tests that the warning starts with prefix.
        EXPECT_EQ(warnings[0].rfind(c.warningAt, 0), 0u) << warnings[0];
        EXPECT_NE(warnings[0].find("windows-1252"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.encoding), std::string::npos) << warnings[0];
    }

    // Every byte windows-1252 defines in 0x80 to 0x9F reads as the C library's
    // windows-1252 converter reads it.
    std::string all;
    // The 32 bytes from 0x80 to 0x9F, less the five windows-1252 leaves undefined, give 27
    // characters. Read under the ISO-8859-1 label, they must match the declared windows-1252
    // reading.
    for (int b = 0x80; b <= 0x9F; ++b)
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D)
            all += static_cast<char>(b);
    feed::xmltv::Document labelled, declared;
    std::string error;
    ASSERT_TRUE(feed::xmltv::readDocument(inEncoding("ISO-8859-1", all), "in.xml", labelled, &error)) << error;
    ASSERT_TRUE(feed::xmltv::readDocument(inEncoding("WINDOWS-1252", all), "in.xml", declared, &error)) << error;
    EXPECT_EQ(labelled.programmes.at(0).titles.at(0).value, declared.programmes.at(0).titles.at(0).value);
    EXPECT_EQ(labelled.programmes.at(0).titles.at(0).value,
              "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
}

// What a streaming read handed on: each programme's titles, in order.
class TitleCollector : public feed::xmltv::Handler {
public:
    // Joins titles with '|' exactly as wholeTitles is built below, so the streamed read and the
    // whole read compare as one string.
    bool programme(const feed::xmltv::Programme& p, std::string*) override
    {
        for (const feed::xmltv::Text& t : p.titles)
            titles += t.value + "|";
        return true;
    }
    std::string titles;
};

// velmfeed reads a listing in pieces as it is unpacked: pieces of any size,
// cutting multi-byte characters, the XML declaration and lines anywhere, read
// as the whole document does, faults and warnings with the same lines.
TEST(XmltvReaderTest, ADocumentReadInPiecesOfAnySizeReadsAsWhole)
{
    // 60 programmes of about 71 bytes each put the later KOI8-R titles past the first 4 KiB.
    std::string many;  // more than the 4 KiB looked at for the XML declaration
    for (int i = 0; i < 60; ++i)
        many += "<programme start=\"2026\" channel=\"c\">\n<title>\xED\xC9\xD2 " + std::to_string(i) +
                "</title></programme>\n";
    const std::string windows1252 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv><channel id=\"c\"/>\n"
                                    "<programme start=\"2026\" channel=\"c\">\n<title>Caf\xE9</title></programme>\n"
                                    "<programme start=\"2027\" channel=\"c\">\n<title>It\x92s</title></programme></tv>\n";
    // Past the first 4 KiB, where pieces go on to expat as they come.
    const auto padded = [](const std::string& doc) {
        const size_t line = doc.find('\n') + 1;
        return doc.substr(0, line) + "<!--" + std::string(4200, ' ') + "-->\n" + doc.substr(line);
    };
    // The last three documents fail: one has a GBK character cut off, one a byte Shift_JIS lacks,
    // one an unclosed programme. Their errors and warnings must match as well.
    const std::string docs[] = {
        padded(inEncoding("gb18030", "\xA8\xA6\x94\x39\xFC\x36\x81\x32\xCE\x39")),
        padded(inEncoding("Shift_JIS", "\x93\xFA\x96\x7B")),
        windows1252,
        padded(windows1252),
        "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n<tv><channel id=\"c\"/>\n" + many + "</tv>\n",
        utf16le("\xEF\xBB\xBF<tv><channel id=\"c\"/><programme start=\"2026\" channel=\"c\">"
                "<title>中文</title></programme></tv>"),
        docWith("<programme start=\"20261211180000\" channel=\"c\">\n<title>日本 Caf\xE9</title></programme>"),
        padded(inEncoding("GBK", "\xD6\xD0\xCE")),  // cut off in the middle of a character
        padded(inEncoding("Shift_JIS", "\x93\xFA\xFF\x40")),  // a byte Shift_JIS lacks
        docWith("<programme start=\"20261211180000\" channel=\"c\"><title>T</title>"),  // unclosed
    };
    for (const std::string& doc : docs) {
        feed::xmltv::Document whole;
        std::string wholeError;
        std::vector<std::string> wholeWarnings;
        const bool wholeOk = feed::xmltv::readDocument(doc, "in.xml", whole, &wholeError, &wholeWarnings);
        std::string wholeTitles;
        for (const feed::xmltv::Programme& p : whole.programmes)
            for (const feed::xmltv::Text& t : p.titles)
                wholeTitles += t.value + "|";
        // A piece of 1 byte cuts every multi-byte character and the declaration; 4096 matches the
        // span examined for the declaration.
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(4096)}) {
            TitleCollector collect;
            std::vector<std::string> warnings;
            feed::xmltv::DocumentReader reader("in.xml", collect, &warnings);
            std::string error;
            bool ok = true;
            // Feeding stops at the first refused piece, and finish runs only if every piece was
            // taken.
            for (size_t at = 0; ok && at < doc.size(); at += piece)
                ok = reader.feed(doc.data() + at, std::min(piece, doc.size() - at), &error);
            ok = ok && reader.finish(&error);
            const std::string label = doc.substr(0, 60) + "... in pieces of " + std::to_string(piece);
            EXPECT_EQ(ok, wholeOk) << label << ": " << error;
            // The error must be the same text, with the same line numbers, however the document
            // was cut.
            EXPECT_EQ(error, wholeError) << label;
            EXPECT_EQ(warnings, wholeWarnings) << label;
            // Titles are compared only for reads that succeeded.
            if (ok) {
                EXPECT_EQ(collect.titles, wholeTitles) << label;
            }
        }
    }
    // What the whole reads is right too (the pieces could only agree with it).
    feed::xmltv::Document doc;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(feed::xmltv::readDocument(windows1252, "in.xml", doc, &error, &warnings)) << error;
    ASSERT_EQ(doc.programmes.size(), 2u);
    EXPECT_EQ(doc.programmes[1].titles.at(0).value, "It’s");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("in.xml:6:", 0), 0u) << warnings[0];
    // GBK ending inside a two-byte character fails at the title's line, naming the lone lead byte.
    EXPECT_FALSE(feed::xmltv::readDocument(inEncoding("GBK", "\xD6\xD0\xCE"), "in.xml", doc, &error));
    EXPECT_EQ(error.rfind("in.xml:4: the byte 0xCE", 0), 0u) << error;
}

// One very long text (a runaway export) is kept only as far as any event
// could show it: cut between characters, with a warning naming the programme.
TEST(XmltvReaderTest, TextsLongerThanTheLimitAreCutBetweenCharactersWithOneWarning)
{
    const size_t limit = feed::xmltv::maxTextBytes;
    std::string longText = "x";  // so that the limit falls inside a two-byte character
    while (longText.size() < 2 * limit)
        longText += "é";
    // Blanks and newlines at the ends of the short title and the long description are removed. The
    // second title is "x" plus 50 two-byte characters: 101 bytes, ending on a character boundary
    // below the limit, so it is kept whole.
    const std::string doc =
        docWith("<programme start=\"2026\" channel=\"c\">\n<title>  Short  </title><desc>\n   " + longText +
                "</desc></programme>\n<programme start=\"2027\" channel=\"c\"><title>" + longText.substr(0, 101) +
                "</title></programme>");
    feed::xmltv::Document parsed;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(feed::xmltv::readDocument(doc, "in.xml", parsed, &error, &warnings)) << error;
    ASSERT_EQ(parsed.programmes.size(), 2u);
    const std::string& kept = parsed.programmes[0].descs.at(0).value;
    EXPECT_LE(kept.size(), limit);
    // A UTF-8 character takes at most four bytes, so backing off from the limit to a character
    // boundary loses at most three.
    EXPECT_GE(kept.size(), limit - 3);
    EXPECT_TRUE(feed::validUtf8(kept)) << "cut inside a character";
    EXPECT_EQ(longText.compare(0, kept.size(), kept), 0) << "not the start of the text";
    EXPECT_EQ(parsed.programmes[0].titles.at(0).value, "Short");
    EXPECT_EQ(parsed.programmes[1].titles.at(0).value, longText.substr(0, 101));
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_EQ(warnings[0].rfind("in.xml: 1 texts longer than", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("<desc> of \"c\" at \"2026\" (line 4)"), std::string::npos) << warnings[0];
}

TEST(XmltvReaderTest, BadInputIsAnErrorNamingFileLineAndProgramme)
{
    const struct {
        std::string doc;
        std::vector<std::string> words;  // each in the error
    } cases[] = {
        {docWith("<programme start=\"20261211180000\" channel=\"c\">\n<title>Caf\xE9</title></programme>"),
         {"in.xml:5:", "0xE9", "programme on \"c\" at \"20261211180000\""}},
        {docWith("<programme start=\"2026-12-11 18:00\" channel=\"c\"><title>T</title></programme>"),
         {"in.xml:4:", "programme on \"c\"", "start \"2026-12-11 18:00\""}},
        {docWith("<programme start=\"20261211180000\" stop=\"20261211170000\" channel=\"c\"><title>T</title>"
                 "</programme>"),
         {"in.xml:4:", "before the start"}},
        {docWith("<programme start=\"20400101000000\" channel=\"c\"><title>T</title></programme>"),
         {"in.xml:4:", "2038-01-19T03:14:07Z"}},
        {docWith("<programme start=\"20261211180000\" channel=\"elsewhere\"><title>T</title></programme>"),
         {"in.xml:4:", "no channel element", "\"elsewhere\""}},
        {docWith("<programme start=\"20261211180000\" channel=\"c\"></programme>"), {"in.xml:4:", "no title"}},
        {docWith("<programme channel=\"c\"><title>T</title></programme>"), {"in.xml:4:", "no start"}},
        {docWith("<programme start=\"20261211180000\" channel=\"c\"><title>A&nbsp;B</title></programme>"),
         {"in.xml:4:", "undefined entity"}},
        {"<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n<tv><channel id=\"c\"/>\n<programme start=\"20261211180000\" "
         "channel=\"c\"><title>A&nbsp;B</title></programme></tv>",
         {"in.xml:3:", "&nbsp;", "not declared", "programme on \"c\""}},
        {docWith("<channel id=\"c\"/>"), {"in.xml:4:", "second channel"}},
        {inEncoding("GBK", "\xD6\xD0\xCE"), {"in.xml:4:", "0xCE", "\"GBK\"", "programme on \"c\" at \"2026\""}},
        {inEncoding("Shift_JIS", "\x93\xFA\x96"), {"in.xml:4:", "0x96", "\"Shift_JIS\"", "programme on \"c\""}},
        {"<?xml version=\"1.0\" encoding=\"no-such-charset\"?><tv/>", {"in.xml:1:", "no-such-charset", "unknown"}},
        {"<?xml version=\"1.0\"?><schedule/>", {"in.xml:1:", "not an XMLTV document"}},
        {docWith("<programme start=\"20261211180000\" channel=\"c\"><title>T</title>"), {"in.xml:"}},
        {"", {"in.xml"}},
    };
    for (const auto& c : cases) {
        feed::xmltv::Document doc;
        std::string error;
        EXPECT_FALSE(feed::xmltv::readDocument(c.doc, "in.xml", doc, &error)) << c.doc;
        for (const std::string& w : c.words)
            EXPECT_NE(error.find(w), std::string::npos) << "'" << w << "' not in: " << error;
    }
}

// The fixture's programmes through the channel map: what velmfeed publishes.
class XmltvScheduleTest : public ::testing::Test {
protected:
    // If an ASSERT fails here, SetUp returns and the test body does not run.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(feed::xmltv::readDocument(fixture("listing.xml"), "listing.xml", doc_, &error)) << error;
        ASSERT_TRUE(feed::readChannelMap(fixture("channels.map"), map_, &error)) << error;
    }
    // Returns the first programme of that network id starting at the given UTC time, or null;
    // callers ASSERT non-null before using it.
    const feed::Programme* at(const feed::Schedule& s, int onid, const std::string& utc)
    {
        for (const feed::Programme& p : s.programmes)
            if (p.onid == onid && feed::utcText(p.start) == utc)
                return &p;
        return nullptr;
    }
    feed::xmltv::Document doc_;
    feed::ChannelMap map_;
};

TEST_F(XmltvScheduleTest, ResolvesMissingStopsZeroLengthsAndOverlapsWithOneLineEach)
{
    feed::XmltvOptions options;
    options.languages = {"eng"};
    options.ratingCountry = "GBR";
    feed::Schedule s;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(feed::xmltvSchedule(doc_, "listing.xml", map_, options, s, warnings, &error)) << error;
    ASSERT_EQ(s.services.size(), 2u);
    EXPECT_EQ(s.services[1].onid, 0xA045);
    EXPECT_EQ(s.services[1].name, "QVR News");
    // start (UTC), minutes, title; the trailer (zero length), the unmapped
    // channel's programme and QVR's last one without stop are left out.
    const struct {
        int onid;
        const char* start;
        int minutes;
        const char* title;
    } expected[] = {{1, "2026-12-11T17:00:00Z", 60, "Fish & Chips"},
                    {1, "2026-12-11T18:00:00Z", 30, "Evening News"},  // no stop: to the trailer's start
                    {1, "2026-12-11T19:00:00Z", 60, "The Long Film"},  // cut by the late show
                    {1, "2026-12-11T20:00:00Z", 60, "Late Show"},
                    {0xA045, "2026-12-11T18:00:00Z", 60, "Evening News"}};
    // "Evening News" at 18:00 has no stop, so it ends where the zero-length trailer starts, 30
    // minutes later; the trailer itself is dropped. "The Long Film" from 19:00 is cut to 60
    // minutes because "Late Show" starts at 20:00.
    ASSERT_EQ(s.programmes.size(), std::size(expected));
    for (const auto& e : expected) {
        const feed::Programme* p = at(s, e.onid, e.start);
        ASSERT_NE(p, nullptr) << e.start;
        EXPECT_EQ(p->duration, e.minutes * 60) << e.start;
        EXPECT_EQ(p->title, e.title) << e.start;
    }
    const feed::Programme* fish = at(s, 1, "2026-12-11T17:00:00Z");
    // The short text joins episode, sub-title and description with " - ".
    EXPECT_EQ(fish->shortText, "S2 E5 - The \"Big\" Fry - Chefs compete <live> in the kitchen.");
    EXPECT_EQ(fish->description, "Chefs compete <live> in the kitchen.");
    EXPECT_EQ(fish->genres, (std::vector<uint8_t>{0xA5, 0x30}));
    EXPECT_EQ(fish->ratingCountry, "GBR");
    // The BBFC "12" gives 12 - 3 = 9, published under the country from the options.
    EXPECT_EQ(fish->rating, 9);
    EXPECT_EQ(at(s, 1, "2026-12-11T20:00:00Z")->shortText, "Ep. 7");
    // English first: the English description of the QVR programme.
    EXPECT_EQ(at(s, 0xA045, "2026-12-11T18:00:00Z")->description, "The news of the day.");

    // Counts the warnings that contain a phrase. Each expected warning must appear once, and the
    // total of five leaves room for no others.
    auto count = [&](const std::string& words) {
        int n = 0;
        for (const std::string& w : warnings)
            n += w.find(words) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("1 programmes of channels the channel map does not name left out: \"extra.velmora.example\""),
              1);
    EXPECT_EQ(count("1 programmes without stop"), 1);
    EXPECT_EQ(count("1 zero-length"), 1);
    EXPECT_EQ(count("1 overlapping"), 1);
    EXPECT_EQ(count("\"Things Unheard Of\""), 1);
    EXPECT_EQ(warnings.size(), 5u) << ::testing::PrintToString(warnings);
}

// Map lines for channels the listing does not have: one warning naming them,
// and the listing's spelling of an id the map writes in other case.
TEST_F(XmltvScheduleTest, ChannelsOfTheMapTheListingDoesNotHaveAreNamed)
{
    // The base map names only channels the listing has, so adding nothing gives no warning. An id
    // that differs from the listing's only in case is named with both spellings.
    const struct {
        const char* map;
        std::string warning;  // empty: none about absent channels
    } cases[] = {
        {"", ""},
        {"gone.velmora.example 1 1 7 Gone\n",
         "listing.xml: the channel map names 1 channel the listing does not have (no <channel> element with the id): "
         "\"gone.velmora.example\": receivers' guides of it stay empty"},
        {"gone.velmora.example 1 1 7 Gone\nONE.Velmora.example 1 1 8 One\n",
         "listing.xml: the channel map names 2 channels the listing does not have (no <channel> element with the id): "
         "\"ONE.Velmora.example\", \"gone.velmora.example\": receivers' guides of them stay empty; the listing has "
         "\"one.velmora.example\" where the map has \"ONE.Velmora.example\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.map);
        feed::ChannelMap map;
        std::string error;
        ASSERT_TRUE(feed::readChannelMap(fixture("channels.map") + c.map, map, &error)) << error;
        feed::Schedule s;
        std::vector<std::string> warnings;
        ASSERT_TRUE(feed::xmltvSchedule(doc_, "listing.xml", map, feed::XmltvOptions(), s, warnings, &error)) << error;
        std::string absent;
        for (const std::string& w : warnings)
            if (w.find("the listing does not have") != std::string::npos)
                absent += w;
        EXPECT_EQ(absent, c.warning);
    }
}

TEST_F(XmltvScheduleTest, LanguagesAndTheSwapShapeGoWhereTheOptionsSay)
{
    // The language list chooses the title and the description. With swapFirst and swapSecond set,
    // the title is the swapFirst-language text and the swapSecond-language text goes to swapTitle,
    // with swapSecond as swapLanguage; the description still follows the list. With no list, each
    // field takes its first text in the document: the English title and the Chinese description.
    struct Case {
        std::vector<std::string> languages;
        std::string swapFirst, swapSecond;
        const char *title, *language, *description, *swapTitle;
    } cases[] = {
        {{"chi", "eng"}, "", "", "晚间新闻", "chi", "今日要闻。", ""},
        {{"eng"}, "", "", "Evening News", "eng", "The news of the day.", ""},
        {{}, "", "", "Evening News", "eng", "今日要闻。", ""},  // first in the document
        {{"chi"}, "eng", "chi", "Evening News", "eng", "今日要闻。", "晚间新闻"},
        {{"eng"}, "chi", "eng", "晚间新闻", "chi", "The news of the day.", "Evening News"},
    };
    for (const Case& c : cases) {
        feed::XmltvOptions options;
        options.languages = c.languages;
        options.swapFirst = c.swapFirst;
        options.swapSecond = c.swapSecond;
        feed::Schedule s;
        std::vector<std::string> warnings;
        std::string error;
        ASSERT_TRUE(feed::xmltvSchedule(doc_, "listing.xml", map_, options, s, warnings, &error)) << error;
        const feed::Programme* p = at(s, 0xA045, "2026-12-11T18:00:00Z");
        ASSERT_NE(p, nullptr);
        const std::string label = ::testing::PrintToString(c.languages) + " swap " + c.swapFirst;
        EXPECT_EQ(p->title, c.title) << label;
        EXPECT_EQ(p->language, c.language) << label;
        EXPECT_EQ(p->description, c.description) << label;
        EXPECT_EQ(p->swapTitle, c.swapTitle) << label;
        EXPECT_EQ(p->swapLanguage, c.swapSecond) << label;
        // Other networks keep their shape.
        EXPECT_TRUE(at(s, 1, "2026-12-11T17:00:00Z")->swapLanguage.empty()) << label;
    }
}

// mojibakeIn returns the first run that looks like UTF-8 read as windows-1252 or Latin-1, and sets
// what it meant. "é" is C3 A9 in UTF-8, and windows-1252 shows those bytes as "Ã©". "Ã" followed
// by a no-break space is "à" (C3 A0) misread, but "Ã" before a plain space is not. A lone "Ã" and
// correctly encoded text are not flagged.
TEST(TextChecksTest, TextsConvertedTwiceAndLostCharacters)
{
    const struct {
        const char* text;
        const char* run;  // empty: nothing found
        const char* meant;
    } cases[] = {
        {"CafÃ© crème", "Ã©", "é"},
        {"Ã¨ il momento", "Ã¨", "è"},
        {"Itâ€™s here", "â€™", "’"},
        {"â€“ live", "â€“", "–"},
        {"Ã\u00A0la carte", "Ã\u00A0", "à"},  // the no-break space
        {"Ã la carte", "", ""},                // ... not a plain one
        {"20Â°C", "Â°", "°"},
        {"ZÅ‚oty", "Å‚", "ł"},
        {"GrÃ¶\u00C3\u0178e", "Ã¶", "ö"},  // the first of two
        {"ÃŸ", "ÃŸ", "ß"},                  // ß read as windows-1252
        {"Ã€ la", "Ã€", "À"},
        {"Ã\u009F", "Ã\u009F", "ß"},      // ... and as Latin-1
        {"ðŸ˜€ Party", "ðŸ˜€", "😀"},
        {"ÐŸÑ€Ð¸Ð²ÐµÑ‚", "ÐŸ", "П"},
        // Real text.
        {"Café crème", "", ""},
        {"Viel Spaß“ und Fuß”", "", ""},
        {"naïve Ça va À bientôt", "", ""},
        {"€100 – “quoted” …", "", ""},
        {"晚间新闻 日本 한국", "", ""},
        {"Ã", "", ""},
        {"ÃX and Ã", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string meant;
        EXPECT_EQ(feed::mojibakeIn(c.text, &meant), c.run) << c.text;
        if (*c.run) {
            EXPECT_EQ(meant, c.meant) << c.text;
        }
    }
    // EF BF BD is U+FFFD, the replacement character; EF BF BE is U+FFFE and is not flagged.
    EXPECT_TRUE(feed::holdsReplacementCharacter("Caf\xEF\xBF\xBD"));
    EXPECT_FALSE(feed::holdsReplacementCharacter("Café \xEF\xBF\xBE"));
}

// Texts that were converted twice, or that lost characters, before velmfeed
// read them: a warning for each, naming the programmes.
TEST(XmltvScheduleWarningsTest, TextsConvertedTwiceOrLostCharactersNameTheirProgrammes)
{
    std::string programmes;
    const auto add = [&](int hour, const std::string& element) {
        programmes += "<programme start=\"20261211" + std::to_string(hour) + "0000\" stop=\"20261211" +
                      std::to_string(hour) + "3000\" channel=\"c\">\n" + element + "</programme>\n";
    };
    add(10, "<title>Clean Café</title>");
    add(11, "<title>CafÃ© crème</title>");
    add(12, "<title>T</title><sub-title>Itâ€™s</sub-title>");
    add(13, "<title>T</title><desc>Ã¨ vero</desc>");
    add(14, "<title>Ã¼ber Ã¤</title>");
    add(15, "<title>Lost \xEF\xBF\xBD here</title>");
    const std::string doc = docWith(programmes);
    feed::xmltv::Document parsed;
    feed::ChannelMap map;
    std::string error;
    ASSERT_TRUE(feed::xmltv::readDocument(doc, "in.xml", parsed, &error)) << error;
    ASSERT_TRUE(feed::readChannelMap("c 1 1 1 C\n", map, &error)) << error;
    feed::Schedule s;
    std::vector<std::string> warnings;
    ASSERT_TRUE(feed::xmltvSchedule(parsed, "in.xml", map, feed::XmltvOptions(), s, warnings, &error)) << error;
    // All six programmes stay in the schedule; these warnings drop none.
    EXPECT_EQ(s.programmes.size(), 6u);
    const auto lineWith = [&](const std::string& words) {
        std::string found;
        for (const std::string& w : warnings)
            if (w.find(words) != std::string::npos)
                found += w;
        return found;
    };
    const std::string twice = lineWith("converted twice");
    // Four programmes (hours 11 to 14) hold doubly converted text. The warning names the first
    // three with their lines and then gives the total.
    EXPECT_EQ(twice.rfind("in.xml: texts of 4 programmes", 0), 0u) << twice;
    EXPECT_NE(twice.find("(\"Ã©\" for \"é\")"), std::string::npos) << twice;
    for (const char* named : {"\"c\" at \"20261211110000\" (line 6)", "\"c\" at \"20261211120000\" (line 8)",
                              "\"c\" at \"20261211130000\" (line 10)", "(4 in all)"})
        EXPECT_NE(twice.find(named), std::string::npos) << named << " not in: " << twice;
    EXPECT_EQ(twice.find("20261211140000"), std::string::npos) << twice;  // the first three only
    const std::string lost = lineWith("U+FFFD");
    EXPECT_EQ(lost.rfind("in.xml: texts of 1 programmes", 0), 0u) << lost;
    EXPECT_NE(lost.find("\"c\" at \"20261211150000\" (line 14)"), std::string::npos) << lost;
    // The correctly encoded programme at 10:00 appears in no warning.
    for (const std::string& w : warnings)
        EXPECT_EQ(w.find("20261211100000"), std::string::npos) << w;
}

TEST(XmltvEventTest, TheEventCarriesShortTextGenresRatingAndTheSwapTitleLast)
{
    feed::Programme p;
    p.onid = 0xA045;
    p.eventId = 3;
    p.start = 1797012000;
    p.duration = 3600;
    p.title = "Evening News";
    p.shortText = "S2 E5 - " + std::string(300, 'x');
    p.description = std::string(600, 'd');
    p.genres = {0x20, 0x21};
    p.ratingCountry = "GBR";
    p.rating = 9;
    p.swapTitle = "晚间新闻";
    p.swapLanguage = "chi";
    std::string bytes, error;
    ASSERT_TRUE(feed::buildSections({p}, bytes, &error)) << error;
    auto read = emu::eit::readSections(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(read.sections.size(), 1u);
    ASSERT_EQ(read.sections[0].events.size(), 1u);
    const std::string& loop = read.sections[0].events[0].descriptors;
    auto d = descriptorsOf(loop);
    // The short event descriptor is full: title and as much short text as fits.
    ASSERT_EQ(d.count(0x4D), 1u);
    // Short event descriptor: tag, length, 3-byte language, the title length at byte 5 and the
    // title from byte 6. The title starts with 0x15, which selects UTF-8, before the 12 letters of
    // "Evening News"; the text length follows at byte 19, the text from byte 20. 257 is the 255
    // body bytes a length byte allows plus two header bytes, so the short text fills the rest.
    const std::string se = d.find(0x4D)->second;
    EXPECT_EQ(se.size(), 257u);
    EXPECT_EQ(se.substr(6, 13), "\x15" "Evening News");
    EXPECT_EQ(se.substr(20, 10), "\x15S2 E5 - x");
    // Extended: the description's three parts, then the swap title, numbered 0 to 3 of 3.
    auto range = d.equal_range(0x4E);
    // Extended event descriptors: byte 2 holds the descriptor number in its high nibble and the
    // last number in its low nibble, 0x03 to 0x33 for four parts. Bytes 3 to 5 are the language
    // and byte 6 the items length (no items), so the text length is byte 7 and the text starts at
    // byte 8.
    std::vector<std::string> ext;
    for (auto it = range.first; it != range.second; ++it)
        ext.push_back(it->second);
    ASSERT_EQ(ext.size(), 4u);
    for (size_t i = 0; i < ext.size(); ++i)
        EXPECT_EQ(static_cast<uint8_t>(ext[i][2]), i << 4 | 3) << i;
    EXPECT_EQ(ext[3].substr(3, 3), "chi");
    EXPECT_EQ(ext[3].substr(8), "\x15晚间新闻");
    // The swap title's descriptor follows the description's last part in the loop.
    EXPECT_LT(loop.find(ext[2]), loop.find(ext[3]));
    ASSERT_EQ(d.count(0x54), 1u);
    // Content descriptor: each genre byte followed by a zero user byte, so two genres make 4 body
    // bytes.
    EXPECT_EQ(d.find(0x54)->second, std::string("\x54\x04\x20\x00\x21\x00", 6));
    ASSERT_EQ(d.count(0x55), 1u);
    // Parental rating descriptor: country "GBR" then rating 9, 4 body bytes.
    EXPECT_EQ(d.find(0x55)->second, std::string("\x55\x04GBR\x09", 6));
}

TEST(XmltvEventTest, TextsAreCutBetweenCharactersToFitTheEvent)
{
    feed::Programme p;
    p.start = 1797012000;
    p.duration = 3600;
    std::string longTitle;
    for (int i = 0; i < 100; ++i)
        longTitle += "新";  // 300 bytes
    p.title = longTitle;
    std::string longText;
    for (int i = 0; i < 3000; ++i)
        longText += "é文";  // 15,000 bytes
    p.description = longText;
    p.shortText = longText;
    p.swapTitle = longTitle;
    p.swapLanguage = "chi";
    // fitTexts returns a mask of the texts it cut. The 300-byte title becomes 249 bytes, 83
    // three-byte characters, which with the one-byte selector make 250.
    const unsigned cut = feed::fitTexts(p);
    EXPECT_EQ(cut, unsigned{feed::titleCut | feed::descriptionCut | feed::swapTitleCut});
    EXPECT_TRUE(feed::validUtf8(p.title));
    EXPECT_TRUE(feed::validUtf8(p.description));
    EXPECT_TRUE(feed::validUtf8(p.swapTitle));
    EXPECT_EQ(p.title.size(), 249u);  // 83 characters and the selector: 250
    EXPECT_EQ(longTitle.compare(0, p.title.size(), p.title), 0);
    EXPECT_EQ(longText.compare(0, p.description.size(), p.description), 0);
    // After its cut, the description still spans more than 3000 bytes across the extended
    // descriptors.
    EXPECT_GT(p.description.size(), 3000u);
    std::string bytes, error;
    ASSERT_TRUE(feed::buildSections({p}, bytes, &error)) << error;
    // Nothing more to cut, and texts that fit are kept whole.
    EXPECT_EQ(feed::fitTexts(p), 0u);
    feed::Programme small;
    small.title = "T";
    small.description = "D";
    EXPECT_EQ(feed::fitTexts(small), 0u);
    EXPECT_EQ(small.description, "D");
}

TEST(ScheduleFileTest, ALatin1ByteIsAnErrorNamingTheLine)
{
    feed::Schedule s;
    std::string error;
    EXPECT_FALSE(feed::readSchedule("service 1 1 1 One\nevent 1 1 1 now 30 Caf\xE9\n", 0, s, &error));
    EXPECT_NE(error.find("line 2:"), std::string::npos) << error;
    EXPECT_NE(error.find("0xE9"), std::string::npos) << error;
    EXPECT_FALSE(feed::readSchedule("service 1 1 1 \xC3\x28ne\n", 0, s, &error));
    EXPECT_NE(error.find("line 1:"), std::string::npos) << error;
    ASSERT_TRUE(feed::readSchedule("event 1 1 1 now 30 Café | Crème brûlée\n", 0, s, &error)) << error;
    EXPECT_EQ(s.programmes.at(0).title, "Café");
    EXPECT_EQ(s.programmes.at(0).shortText, "Crème brûlée");
}

TEST(ChannelMapTest, LinesAndTheirFaults)
{
    feed::ChannelMap map;
    std::string error;
    // Comment and blank lines are skipped, and numbers may be written in hex or decimal. The name
    // is the rest of the line with its ends trimmed, CRLF included, but inner spaces kept; the
    // fourth field 0x00ff gives sid 255.
    ASSERT_TRUE(feed::readChannelMap("# comment\n\none.example 0x0001 1 0x00ff  Velmora  One \r\n", map, &error))
        << error;
    ASSERT_EQ(map.byChannel.count("one.example"), 1u);
    const feed::Service& s = map.byChannel["one.example"];
    EXPECT_EQ(s.onid, 1);
    EXPECT_EQ(s.sid, 0xFF);
    EXPECT_EQ(s.name, "Velmora  One");
    // Refused: one channel mapped twice, two channels on the same service, a service number of
    // 70000 or -1, a line with no name, and a byte that is not UTF-8.
    const struct {
        const char* text;
        const char* words;
    } bad[] = {{"a 1 1 1 A\na 1 1 2 B\n", "line 2: channel \"a\" is mapped twice"},
               {"a 1 1 1 A\nb 1 1 1 B\n", "line 2: channel \"b\" maps to a service"},
               {"a 1 1 70000 A\n", "line 1:"},
               {"a 1 1 -1 A\n", "line 1:"},
               {"a 1 1 1\n", "needs a service name"},
               {"a 1 1 1 Caf\xE9\n", "0xE9"}};
    for (const auto& b : bad) {
        feed::ChannelMap m;
        EXPECT_FALSE(feed::readChannelMap(b.text, m, &error)) << b.text;
        EXPECT_NE(error.find(b.words), std::string::npos) << error;
    }
}

// The fixtures meant to be valid XMLTV are, by the format's own validator.
TEST(XmltvFixturesTest, ValidFixturesPassTvValidateFile)
{
    // system runs the shell's "command -v", which returns nonzero when tv_validate_file is not on
    // the path; the test is then skipped.
    if (system("command -v tv_validate_file >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tv_validate_file (Debian package xmltv-util) is not installed; scripts/install-deps.sh "
                        "installs it";
    // XMLTV_SUPPLEMENT: the validator takes the DTD from the installed files
    // instead of fetching it.
    for (const std::string& name : {kFixtures + "listing.xml", kFixtures + "latin1.xml", kFixtures + "cp1252.xml",
                                    std::string(VELM_SOURCE_DIR) + "/examples/channels-fr.xml"}) {
        auto run = velmtest::runProgram({"/usr/bin/env", "XMLTV_SUPPLEMENT=/usr/share/xmltv", "tv_validate_file",
                                         name},
                                        60);
        // Both exit status 0 and the validator's "Validated ok" are required.
        EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
        EXPECT_NE(run.output.find("Validated ok"), std::string::npos) << name << "\n" << run.output;
    }
}

}  // namespace
