// velmfeed on a listing with German, Polish and French categories and a
// publisher's --categories file: the genres the published events carry, the
// one warning counting the categories without one, and a bad line of the file.
#include <gtest/gtest.h>

#include <map>

#include "eit/eit_sections.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::writeTextFile;

const std::string kVelmfeed = VELMFEED_PATH;

// The genres of each published event by its start (UTC, "HH:MM" of 2030-01-01):
// the content descriptor's level 1 and 2 bytes, in order.
std::map<std::string, std::vector<int>> publishedGenres(const std::string& out)
{
    std::map<std::string, std::vector<int>> genres;
    for (const std::string& name : velmtest::namesIn(out)) {
        // Only files whose names begin with "epg-" are read; rfind with position 0 is a prefix
        // test, so other files in the output directory are skipped.
        if (name.rfind("epg-", 0) != 0)
            continue;
        // The file is read whole into a string and handed to readSections as raw bytes, which
        // works because the run below uses --compress none.
        const std::string bytes = velmtest::readTextFile(out + "/" + name);
        const auto read = emu::eit::readSections(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // The file name is streamed with the expectation so a failure points at the file whose
        // sections did not parse.
        EXPECT_TRUE(read.errors.empty()) << name;
        for (const auto& section : read.sections)
            for (const auto& e : section.events) {
                // Eight bytes hold "HH:MM" and its terminating NUL, and the modulo keeps the hour
                // below 24; an event starting at 64800 seconds past midnight gives 18 and 0, so
                // "18:00".
                char start[8];
                snprintf(start, sizeof start, "%02d:%02d", static_cast<int>(e.startTime / 3600 % 24),
                         static_cast<int>(e.startTime / 60 % 60));
                // The entry is cleared rather than appended to, so an event seen again under the
                // same start replaces the earlier genres. An event without a content descriptor
                // still gets an empty entry, which is what the empty expectations below check.
                std::vector<int>& of = genres[start];
                of.clear();
                const std::string& d = e.descriptors;
                // Descriptors are walked as tag, length, body, stepping 2 plus the length byte.
                // Only tag 0x54, the DVB content descriptor, is read, and only the first byte of
                // each two-byte body pair is kept. For example, the bytes 54 02 11 00 add 0x11,
                // and an odd trailing body byte is never read.
                for (size_t i = 0; i + 2 <= d.size(); i += 2 + static_cast<uint8_t>(d[i + 1]))
                    if (static_cast<uint8_t>(d[i]) == 0x54)
                        for (size_t k = 0; k + 1 < static_cast<uint8_t>(d[i + 1]); k += 2)
                            of.push_back(static_cast<uint8_t>(d[i + 2 + k]));
            }
    }
    return genres;
}

// The start and stop "HHMM" are pasted after the fixed date with seconds "00" and a +0000 offset.
// Every programme is on channel "c", the one channel the map file lists.
std::string programme(const std::string& start, const std::string& stop, const std::string& title,
                      const std::vector<std::string>& categories)
{
    std::string out = "<programme start=\"20300101" + start + "00 +0000\" stop=\"20300101" + stop +
                      "00 +0000\" channel=\"c\"><title>" + title + "</title>";
    for (const std::string& c : categories)
        out += "<category>" + c + "</category>";
    return out + "</programme>\n";
}

TEST(VelmfeedGenresTest, CategoriesOfGermanPolishAndFrenchListingsAndThePublishersFileGiveTheGenres)
{
    const std::string dir = velmtest::freshDir("velmfeed-genres");
    writeTextFile(dir + "/channels.map", "c 1 1 1 C\n");
    const std::string listing =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n<channel id=\"c\"/>\n" +
        programme("1800", "1900", "Tatort", {"Krimi"}) +
        programme("1900", "1930", "Wiadomości", {"Informacje", "Magazyn"}) +
        programme("1930", "2000", "Un village français", {"SÉRIE", "Téléfilm"}) +  // both 0x10: one entry
        programme("2000", "2100", "Giraffen", {"Tierdoku"}) +                    // the publisher's word
        programme("2100", "2130", "Kulturzeit", {"Magazin"}) +                   // the publisher's over 0x81
        programme("2130", "2200", "Die Anstalt", {"Kabarett"}) +
        programme("2200", "2230", "Neues aus der Anstalt", {"KABARETT", "Heimat"}) +
        programme("2230", "2300", "Dahoam", {"Heimat", "Serie"}) +
        programme("2300", "2330", "Mitternachtsspitzen", {"kabarett"}) +
        programme("2330", "2330", "Trailer", {"Vorschau"}) +  // zero length: left out, not counted
        "</tv>\n";
    writeTextFile(dir + "/listing.xml", listing);
    // The file exercises a comment line, a blank line, a genre given as a hex byte, and a genre
    // given as a category name velmfeed knows; "news magazine" is what puts 0x22 on Kulturzeit.
    writeTextFile(dir + "/genres.txt", "# our own categories\nTierdoku = 0x91\n\nMagazin = news magazine\n");

    // Uncompressed output lets publishedGenres parse the files as written, and the 60 is passed as
    // the run's time limit.
    const auto r = velmtest::runProgram({kVelmfeed, "--xmltv", dir + "/listing.xml", "--channels",
                                         dir + "/channels.map", "--categories", dir + "/genres.txt", "--out",
                                         dir + "/out", "--compress", "none", "--hours-per-file", "24"},
                                        60);
    ASSERT_EQ(r.status, 0) << r.output;
    // There is no entry for 23:30, since the zero-length trailer is not published. "SÉRIE" and
    // "Téléfilm" give a single 0x10, and 22:30 keeps 0x10 from "Serie" though "Heimat" has no
    // genre.
    const std::map<std::string, std::vector<int>> expected = {
        {"18:00", {0x11}},       {"19:00", {0x20, 0x81}}, {"19:30", {0x10}}, {"20:00", {0x91}},
        {"21:00", {0x22}},       {"21:30", {}},           {"22:00", {}},     {"22:30", {0x10}},
        {"23:00", {}},
    };
    EXPECT_EQ(publishedGenres(dir + "/out"), expected);
    // One line, most frequent first, each spelling of a category counted as one.
    EXPECT_EQ(velmtest::occurrences(r.output, "categories without a DVB genre"), 1u) << r.output;
    // "Kabarett" counts 3 because "KABARETT" and "kabarett" fold into it, and "Heimat" counts 2.
    // The 4 programmes are those at 21:30, 22:00, 22:30 and 23:00; the trailer's "Vorschau" is not
    // among them.
    EXPECT_NE(r.output.find("velmfeed: warning: " + dir +
                            "/listing.xml: 2 categories without a DVB genre, in 4 programmes: \"Kabarett\" (3), "
                            "\"Heimat\" (2); --categories FILE gives them genres\n"),
              std::string::npos)
        << r.output;
    velmtest::removeTree(dir);
}

TEST(VelmfeedGenresTest, ABadCategoriesFileIsNamedWithItsLineAndNothingIsPublished)
{
    const std::string dir = velmtest::freshDir("velmfeed-genres-bad");
    writeTextFile(dir + "/channels.map", "c 1 1 1 C\n");
    writeTextFile(dir + "/listing.xml", "<tv><channel id=\"c\"/>\n" +
                                            programme("1800", "1900", "Tatort", {"Krimi"}) + "</tv>\n");
    writeTextFile(dir + "/bad.txt", "Tierdoku = 0x91\nKabarett 0x14\n");
    // The schedule file is there only for the third case, where --categories is given without
    // --xmltv.
    writeTextFile(dir + "/guide.schedule", "service 1 1 1 One\nevent 1 1 1 2030-01-01T18:00:00Z 60 T\n");
    // Each case gives the arguments after --out, the expected exit status, and the text the output
    // must begin with. A file that fails gives status 1; an option that does not belong gives
    // status 2.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"--xmltv", dir + "/listing.xml", "--channels", dir + "/channels.map", "--categories", dir + "/bad.txt"},
         1,
         "velmfeed: " + dir + "/bad.txt: line 2: expected CATEGORY = GENRE (GENRE: a content byte as 0x11, a "
         "category velmfeed knows, or none): \"Kabarett 0x14\"\n"},
        {{"--xmltv", dir + "/listing.xml", "--channels", dir + "/channels.map", "--categories", dir + "/none.txt"},
         1,
         "velmfeed: cannot read " + dir + "/none.txt: No such file or directory\n"},
        {{"--schedule", dir + "/guide.schedule", "--categories", dir + "/bad.txt"},
         2,
         "velmfeed: --languages, --swap-shape, --rating-country and --categories go with --xmltv\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kVelmfeed, "--out", dir + "/out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = velmtest::runProgram(args, 60);
        EXPECT_EQ(r.status, c.status) << r.output;
        // rfind with position 0 checks that the output starts with the message.
        EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
        // The output directory must not exist after any case, even though bad.txt's first line was
        // valid.
        EXPECT_FALSE(velmtest::fileExists(dir + "/out")) << c.message;
    }
    velmtest::removeTree(dir);
}

}  // namespace
