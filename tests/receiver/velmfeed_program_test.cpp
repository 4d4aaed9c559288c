// velmfeed as publishers run it: listings as they come (packed with gzip,
// bzip2 or xz, on standard input too; windows-1252 labelled ISO-8859-1) give
// the feed the plain listing gives, a feed built without --compress is packed
// with bzip2, and --help and --version answer.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/packed_text.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::writeTextFile;

const std::string kVelmfeed = VELMFEED_PATH;

// What velmfeed wrote: each file's name and bytes.
std::map<std::string, std::string> feedFiles(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (const std::string& name : velmtest::namesIn(dir))
        out[name] = velmtest::readTextFile(dir + "/" + name);
    return out;
}

// A listing in ISO-8859-1 bytes with windows-1252's quotes on line 5 and 7.
std::string latin1Listing(const std::string& encoding)
{
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<tv>\n"
           "<channel id=\"one.example\"><display-name>One</display-name></channel>\n"
           "<programme start=\"20300101180000 +0000\" stop=\"20300101190000 +0000\" channel=\"one.example\">\n"
           "<title>It\x92s \x96 \x93" "Caf\xE9\x94 5 \x80</title></programme>\n"
           "<programme start=\"20300101190000 +0000\" stop=\"20300101200000 +0000\" channel=\"one.example\">\n"
           "<title>Sp\xE4ter\x85</title><desc>Na\xEFve \x84Gr\xFC\xDF" "e\x93</desc></programme>\n"
           "</tv>\n";
}

TEST(VelmfeedProgramTest, PackedListingsGiveTheFeedThePlainOneGives)
{
    const std::string dir = velmtest::freshDir("velmfeed-packed");
    writeTextFile(dir + "/channels.map", "one.example 1 1 1 One\n");
    std::string listing = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
                          "<channel id=\"one.example\"><display-name>One</display-name></channel>\n";
    // A week of half-hour programmes with long descriptions: several reads' worth packed.
    const auto slot = [](int i) {
        char text[32];
        snprintf(text, sizeof text, "203001%02d%02d%02d00 +0000", 1 + i / 48, i % 48 / 2, i % 2 * 30);
        return std::string(text);
    };
    for (int i = 0; i < 336; ++i) {
        listing += "<programme start=\"" + slot(i) + "\" stop=\"" + slot(i + 1) +
                   "\" channel=\"one.example\"><title>Show " +
                   std::to_string(i) + " – “Teil ü”</title><desc>" + velmtest::noiseText(400 + i % 7) +
                   "</desc></programme>\n";
    }
    listing += "</tv>\n";
    const auto run = [&](const std::string& input, const std::string& out, const std::string& stdinFile) {
        std::vector<std::string> args = {kVelmfeed, "--xmltv", input, "--channels", dir + "/channels.map",
                                         "--out", out, "--compress", "none"};
        if (stdinFile.empty())
            return velmtest::runProgram(args, 60);
        std::string command = "exec";
        for (const std::string& a : args)
            command += " '" + a + "'";
        return velmtest::runProgram({"/bin/sh", "-c", command + " < '" + stdinFile + "'"}, 60);
    };
    writeTextFile(dir + "/listing.xml", listing);
    const auto plain = run(dir + "/listing.xml", dir + "/plain", "");
    ASSERT_EQ(plain.status, 0) << plain.output;
    const std::map<std::string, std::string> expected = feedFiles(dir + "/plain");
    ASSERT_GE(expected.size(), 8u);  // a week in files of six hours, and the index

    // Without --compress every data file is packed with bzip2: the feed --compress bzip2 gives.
    std::map<std::string, std::map<std::string, std::string>> packed;
    for (const char* compress : {"", "bzip2"}) {
        std::vector<std::string> args = {kVelmfeed, "--xmltv", dir + "/listing.xml", "--channels",
                                         dir + "/channels.map", "--out", dir + "/packed-" + compress};
        if (*compress)
            args.insert(args.end(), {"--compress", compress});
        const auto r = velmtest::runProgram(args, 60);
        ASSERT_EQ(r.status, 0) << compress << ": " << r.output;
        packed[compress] = feedFiles(dir + "/packed-" + compress);
    }
    EXPECT_TRUE(packed[""] == packed["bzip2"]) << "a feed built without --compress unlike --compress bzip2's";
    ASSERT_EQ(packed[""].size(), expected.size());
    size_t bzip2Files = 0;
    for (const auto& file : packed[""])
        bzip2Files += file.first.size() > 8 && file.first.compare(file.first.size() - 8, 8, ".dat.bz2") == 0;
    EXPECT_EQ(bzip2Files, expected.size() - 1) << "every data file but the index a .dat.bz2";

    const struct {
        const char* file;
        std::string bytes;
        bool onStandardInput;
    } cases[] = {
        {"listing.xml.gz", velmtest::gzipped(listing), false},
        {"listing.xml.bz2", velmtest::bzip2ed(listing), false},
        {"listing.xml.xz", velmtest::xzed(listing), false},
        {"listing.xmltv", velmtest::gzipped(listing), false},  // the first bytes tell, not the name
        {"stdin.gz", velmtest::gzipped(listing), true},
        {"stdin.xz", velmtest::xzed(listing), true},
        {"stdin.xml", listing, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = dir + "/" + c.file, out = dir + "/out" + std::to_string(++n);
        writeTextFile(file, c.bytes);
        const auto r = c.onStandardInput ? run("-", out, file) : run(file, out, "");
        EXPECT_EQ(r.status, 0) << c.file << ": " << r.output;
        EXPECT_EQ(r.output.find("warning"), std::string::npos) << c.file << ": " << r.output;
        EXPECT_TRUE(feedFiles(out) == expected) << c.file << ": a feed unlike the plain listing's";
    }

    // A damaged packed listing: an error naming the file, nothing published.
    std::string damaged = velmtest::gzipped(listing);
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x01);
    writeTextFile(dir + "/damaged.xml.gz", damaged);
    const auto bad = run(dir + "/damaged.xml.gz", dir + "/bad", "");
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_NE(bad.output.find("velmfeed: " + dir + "/damaged.xml.gz: the gzip stream is corrupt"), std::string::npos)
        << bad.output;
    EXPECT_FALSE(velmtest::fileExists(dir + "/bad/index.xml"));
    velmtest::removeTree(dir);
}

TEST(VelmfeedProgramTest, Windows1252LabelledIso88591PublishesItsCharactersWithOneWarning)
{
    const std::string dir = velmtest::freshDir("velmfeed-cp1252");
    writeTextFile(dir + "/channels.map", "one.example 1 1 1 One\n");
    const struct {
        const char* encoding;
        int warnings;
    } cases[] = {{"ISO-8859-1", 1}, {"latin1", 1}, {"windows-1252", 0}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = dir + "/listing" + std::to_string(++n) + ".xml", out = dir + "/out" + std::to_string(n);
        writeTextFile(file, latin1Listing(c.encoding));
        const auto r = velmtest::runProgram({kVelmfeed, "--xmltv", file, "--channels", dir + "/channels.map", "--out",
                                             out, "--compress", "none", "--hours-per-file", "24"},
                                            60);
        ASSERT_EQ(r.status, 0) << c.encoding << ": " << r.output;
        size_t count = 0;
        for (size_t at = r.output.find("velmfeed: warning: "); at != std::string::npos;
             at = r.output.find("velmfeed: warning: ", at + 1))
            ++count;
        EXPECT_EQ(count, static_cast<size_t>(c.warnings)) << c.encoding << ": " << r.output;
        if (c.warnings) {
            EXPECT_NE(r.output.find("velmfeed: warning: " + file + ":5: the document declares \"" + c.encoding +
                                    "\""),
                      std::string::npos)
                << r.output;
        }
        // The texts in the published events, UTF-8 as --table utf8 stores them.
        // (The slot's one data file: its name goes on with the start of its MD5 sum.)
        std::string data;
        for (const std::string& name : velmtest::namesIn(out))
            if (name.rfind("epg-20300101-00-", 0) == 0)
                data += velmtest::readTextFile(out + "/" + name);
        for (const char* text : {"It’s – “Café” 5 €", "Später…", "Naïve „Grüße“"})
            EXPECT_NE(data.find(text), std::string::npos) << c.encoding << ": " << text;
    }
    velmtest::removeTree(dir);
}

TEST(VelmfeedProgramTest, HelpAndVersionAnswerAndAWrongOptionIsAnError)
{
    const auto shell = [](const std::string& command) {
        return velmtest::runProgram({"/bin/sh", "-c", "exec '" + kVelmfeed + "' " + command}, 30);
    };
    // --help: the usage on standard output (standard error dropped), exit 0.
    const auto help = shell("--help 2>/dev/null");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("usage: velmfeed ", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
    // A wrong option: the usage on standard error (standard output dropped), exit 2.
    for (const char* wrong : {"--no-such-option x", "--out", ""}) {
        const auto r = shell(std::string(wrong) + " >/dev/null");
        EXPECT_EQ(r.status, 2) << wrong << ": " << r.output;
        EXPECT_EQ(r.output.rfind("usage: velmfeed ", 0), 0u) << wrong << ": " << r.output;
        EXPECT_TRUE(shell(std::string(wrong) + " 2>/dev/null").output.empty()) << wrong;
    }
    // --version: the project's version, on standard output, exit 0.
    const auto version = shell("--version 2>/dev/null");
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output, std::string("velmfeed ") + VELM_PROJECT_VERSION + "\n");
    EXPECT_TRUE(std::string(VELM_PROJECT_VERSION).find_first_not_of("0123456789.") == std::string::npos &&
                std::string(VELM_PROJECT_VERSION).find('.') != std::string::npos)
        << VELM_PROJECT_VERSION;
}

}  // namespace
