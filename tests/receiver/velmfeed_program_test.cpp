// velmfeed as publishers run it: listings as they come (packed with gzip,
// bzip2 or xz, on standard input too; windows-1252 labelled ISO-8859-1) give
// the feed the plain listing gives, a feed built without --compress is packed
// with bzip2, and --help and --version answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/packed_text.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::writeTextFile;

// Runs the velmfeed binary as a child process and checks what it publishes, its exit status and
// its messages. Each test makes its own folder, writes inputs into it and runs the program with a
// time limit through runProgram. Results are checked in one of two ways: feedFiles reads a
// published folder into a name-to-bytes map for exact comparison, or the captured output is
// searched for expected lines. The first test uses the plain listing's feed as the reference that
// every packed or standard-input variant must match byte for byte. Each test removes its folder at
// the end, but a failed ASSERT returns before that.
const std::string kVelmfeed = VELMFEED_PATH;

// What velmfeed wrote: each file's name and bytes.
std::map<std::string, std::string> feedFiles(const std::string& dir)
{
    // A std::map keeps the names sorted, so two feeds compare equal with == whatever order namesIn
    // returns them in.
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
    // Maps the listing's channel id "one.example" to the ids 1 1 1 and the name One. Without this
    // map, --xmltv is refused.
    writeTextFile(dir + "/channels.map", "one.example 1 1 1 One\n");
    std::string listing = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
                          "<channel id=\"one.example\"><display-name>One</display-name></channel>\n";
    // A week of half-hour programmes with long descriptions: several reads' worth packed.
    const auto slot = [](int i) {
        char text[32];
        // Slot i is half an hour long: day 1 + i/48, hour i%48/2, minute i%2*30. For example, i=49
        // gives "20300102003000 +0000", and slot(336), the last stop, is January 8 at 00:00.
        snprintf(text, sizeof text, "203001%02d%02d%02d00 +0000", 1 + i / 48, i % 48 / 2, i % 2 * 30);
        return std::string(text);
    };
    // 336 = 7 days × 48 half hours. The title carries non-ASCII UTF-8, and the descriptions of 400
    // to 406 noise characters make the packed input span several reads.
    for (int i = 0; i < 336; ++i) {
        listing += "<programme start=\"" + slot(i) + "\" stop=\"" + slot(i + 1) +
                   "\" channel=\"one.example\"><title>Show " +
                   std::to_string(i) + " – “Teil ü”</title><desc>" + velmtest::noiseText(400 + i % 7) +
                   "</desc></programme>\n";
    }
    listing += "</tv>\n";
    // Always passes --compress none, so the data files stay plain and feeds built from different
    // inputs can be compared byte for byte. With stdinFile set, the input is "-" and the file is
    // redirected through /bin/sh; exec replaces the shell, so the status returned is velmfeed's
    // own.
    const auto run = [&](const std::string& input, const std::string& out, const std::string& stdinFile) {
        std::vector<std::string> args = {kVelmfeed, "--xmltv", input, "--channels", dir + "/channels.map",
                                         "--out", out, "--compress", "none"};
        if (stdinFile.empty())
            return velmtest::runProgram(args, 60);
        std::string command = "exec";
        // Each argument is wrapped in single quotes so the shell passes paths as single words.
        for (const std::string& a : args)
            command += " '" + a + "'";
        return velmtest::runProgram({"/bin/sh", "-c", command + " < '" + stdinFile + "'"}, 60);
    };
    writeTextFile(dir + "/listing.xml", listing);
    // The plain, uncompressed listing gives the reference feed that every later case must
    // reproduce.
    const auto plain = run(dir + "/listing.xml", dir + "/plain", "");
    ASSERT_EQ(plain.status, 0) << plain.output;
    const std::map<std::string, std::string> expected = feedFiles(dir + "/plain");
    ASSERT_GE(expected.size(), 8u);  // a week in files of six hours, and the index

    // Without --compress every data file is packed with bzip2: the feed --compress bzip2 gives.
    std::map<std::string, std::map<std::string, std::string>> packed;
    // The empty string leaves --compress off the command line; *compress is false only for it. The
    // output folders become "packed-" and "packed-bzip2".
    for (const char* compress : {"", "bzip2"}) {
        std::vector<std::string> args = {kVelmfeed, "--xmltv", dir + "/listing.xml", "--channels",
                                         dir + "/channels.map", "--out", dir + "/packed-" + compress};
        if (*compress)
            args.insert(args.end(), {"--compress", compress});
        const auto r = velmtest::runProgram(args, 60);
        ASSERT_EQ(r.status, 0) << compress << ": " << r.output;
        packed[compress] = feedFiles(dir + "/packed-" + compress);
    }
    // The default must produce exactly the same names and bytes as an explicit --compress bzip2.
    EXPECT_TRUE(packed[""] == packed["bzip2"]) << "a feed built without --compress unlike --compress bzip2's";
    ASSERT_EQ(packed[""].size(), expected.size());
    size_t bzip2Files = 0;
    for (const auto& file : packed[""])
        bzip2Files += file.first.size() > 8 && file.first.compare(file.first.size() - 8, 8, ".dat.bz2") == 0;
    // Every published file except index.xml must carry the .dat.bz2 suffix.
    EXPECT_EQ(bzip2Files, expected.size() - 1) << "every data file but the index a .dat.bz2";

    // Each case gives a file name, the bytes to write there, and whether velmfeed reads it as "-"
    // from standard input instead of by path.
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
        // ++n gives each case its own output folder, out1 to out7, so no run can see another's
        // files.
        const std::string file = dir + "/" + c.file, out = dir + "/out" + std::to_string(++n);
        writeTextFile(file, c.bytes);
        const auto r = c.onStandardInput ? run("-", out, file) : run(file, out, "");
        EXPECT_EQ(r.status, 0) << c.file << ": " << r.output;
        // Decompression must be silent: a packed or piped listing may not add any warning the
        // plain one lacks.
        EXPECT_EQ(r.output.find("warning"), std::string::npos) << c.file << ": " << r.output;
        // Decompressing and reading from standard input must not change a single byte of the
        // published feed.
        EXPECT_TRUE(feedFiles(out) == expected) << c.file << ": a feed unlike the plain listing's";
    }

    // A damaged packed listing: an error naming the file, nothing published.
    std::string damaged = velmtest::gzipped(listing);
    // Flips the lowest bit of the middle byte, which lies inside the compressed data rather than
    // in the gzip header.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x01);
    writeTextFile(dir + "/damaged.xml.gz", damaged);
    const auto bad = run(dir + "/damaged.xml.gz", dir + "/bad", "");
    EXPECT_EQ(bad.status, 1) << bad.output;
    // The message must name the file as given on the command line and the kind of stream that
    // failed.
    EXPECT_NE(bad.output.find("velmfeed: " + dir + "/damaged.xml.gz: the gzip stream is corrupt"), std::string::npos)
        << bad.output;
    // A missing index.xml shows that the failed run published nothing in the bad folder.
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
        // --hours-per-file 24 puts every programme on January 1 into a single slot, so one data
        // file holds all the texts.
        const auto r = velmtest::runProgram({kVelmfeed, "--xmltv", file, "--channels", dir + "/channels.map", "--out",
                                             out, "--compress", "none", "--hours-per-file", "24"},
                                            60);
        ASSERT_EQ(r.status, 0) << c.encoding << ": " << r.output;
        size_t count = 0;
        // Each search restarts one past the last match, so each warning is counted once.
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
        // rfind with position 0 is a starts-with test. The MD5 part of the name varies, so only
        // the slot prefix is matched.
        for (const std::string& name : velmtest::namesIn(out))
            if (name.rfind("epg-20300101-00-", 0) == 0)
                data += velmtest::readTextFile(out + "/" + name);
        // These literals are UTF-8 in the source, so a match means the published bytes were
        // converted, not copied through.
        for (const char* text : {"It’s – “Café” 5 €", "Später…", "Naïve „Grüße“"})
            EXPECT_NE(data.find(text), std::string::npos) << c.encoding << ": " << text;
    }
    velmtest::removeTree(dir);
}

// Every message names its culprit: the file, line and programme (channel and
// start) when it is about a programme, the data file and its slot when it is
// about the output; a warning about many programmes names the first three.
TEST(VelmfeedProgramTest, MessagesNameTheFileLineProgrammeAndDataFile)
{
    const std::string dir = velmtest::freshDir("velmfeed-messages");
    writeTextFile(dir + "/channels.map", "c 1 1 1 C\n");
    // Converts minutes after midnight into XMLTV time; for example, at(90) gives "20300101013000
    // +0000".
    const auto at = [](int minute) {  // 2030-01-01 from 00:00, in XMLTV's form
        char text[32];
        snprintf(text, sizeof text, "20300101%02d%02d00 +0000", minute / 60, minute % 60);
        return std::string(text);
    };
    const auto programme = [](const std::string& start, const std::string& stop, const std::string& inside) {
        return "<programme start=\"" + start + "\"" + (stop.empty() ? "" : " stop=\"" + stop + "\"") +
               " channel=\"c\">" + inside + "</programme>\n";
    };
    const std::string head = "<?xml version=\"1.0\"?>\n<tv>\n<channel id=\"c\"/>\n";
    // 257 events of one service, each filling a section alone: one more than a table holds.
    const std::string big(3000, 'd');
    std::string schedule = "service 1 1 1 One\n", crowded = head;
    for (int i = 0; i < 257; ++i) {
        char start[32];
        // Event i starts at minute i, so event 256, the first that does not fit, is at 04:16.
        snprintf(start, sizeof start, "2030-01-01T%02d:%02d:00Z", i / 60, i % 60);
        schedule += std::string("event 1 1 1 ") + start + " 1 T | " + big + "\n";
        crowded += programme(at(i), at(i + 1), "<title>T</title><desc>" + big + "</desc>");
    }
    crowded += "</tv>\n";
    // Programmes left out or cut, lines 4 to 8; a runaway description on line 5.
    const std::string faults = head + programme(at(60), at(120), "<title>Cut</title>") +            // 4: overlaps 5
                               programme(at(90), at(150), "<title>A</title><desc>" + std::string(70000, 'x') +
                                                              "</desc>") +                         // 5
                               programme(at(200), at(200), "<title>Zero</title>") +                // 6
                               programme(at(300), at(360), "<title>B</title>") +                   // 7
                               programme(at(400), "", "<title>Last</title>") + "</tv>\n";          // 8
    const struct {
        const char* file;
        std::string bytes;
        int status;
        // The expected fragments are matched one at a time, so their order in the output is not
        // checked.
        std::vector<std::string> words;  // each in the output; FILE is the input's path
    } cases[] = {
        {"crowded.schedule", schedule, 1,
         {"velmfeed: data file epg-20300101-00.dat, the slot from 2030-01-01T00:00:00Z (6 hours): "
          "service 0x0001 0x0001 0x0001 needs 257 sections, more than the 256 of a table: the events from FILE: line 258: "
          "event on service 0x0001 0x0001 0x0001 at 2030-01-01T04:16:00Z on do not fit"}},
        {"crowded.xml", crowded, 1,
         {"velmfeed: data file epg-20300101-00.dat, the slot from 2030-01-01T00:00:00Z (6 hours): "
          "service 0x0001 0x0001 0x0001 needs 257 sections",
          "the events from FILE:260: programme on \"c\" at \"" + at(256) + "\" on do not fit"}},
        {"faults.xml", faults, 0,
         {"velmfeed: warning: FILE: 1 texts longer than 65536 bytes cut while reading (an event holds about 4,000 "
          "bytes of text): <desc> of \"c\" at \"" + at(90) + "\" (line 5)",
          "velmfeed: warning: FILE: 1 programmes without stop and no later programme on their channel left out: "
          "\"c\" at \"" + at(400) + "\" (line 8)",
          "velmfeed: warning: FILE: 1 zero-length programmes left out: \"c\" at \"" + at(200) + "\" (line 6)",
          "velmfeed: warning: FILE: 1 overlapping programmes cut to end where the next one starts: \"c\" at \"" +
              at(60) + "\" (line 4)",
          "velmfeed: warning: FILE: texts of 1 programmes cut to fit their event (descriptions): \"c\" at \"" +
              at(90) + "\" (line 5)"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = dir + "/" + c.file, out = dir + "/out" + std::to_string(++n);
        writeTextFile(file, c.bytes);
        // A name containing ".xml" selects the XMLTV path with its channel map; any other name is
        // read as a schedule.
        const bool xmltv = std::string(c.file).find(".xml") != std::string::npos;
        std::vector<std::string> args = {kVelmfeed, "--out", out, "--compress", "none"};
        if (xmltv)
            args.insert(args.end(), {"--xmltv", file, "--channels", dir + "/channels.map"});
        else
            args.insert(args.end(), {"--schedule", file});
        const auto r = velmtest::runProgram(args, 60);
        EXPECT_EQ(r.status, c.status) << c.file << ": " << r.output;
        for (std::string w : c.words) {
            // The search resumes past the inserted path, so a path that happens to contain "FILE"
            // is not replaced again.
            for (size_t f = w.find("FILE"); f != std::string::npos; f = w.find("FILE", f + file.size()))
                w.replace(f, 4, file);
            EXPECT_NE(r.output.find(w), std::string::npos) << c.file << ": '" << w << "' not in: " << r.output;
        }
        // index.xml must exist exactly when the run succeeded; a failing run must not publish.
        EXPECT_EQ(velmtest::fileExists(out + "/index.xml"), c.status == 0) << c.file;
    }
    velmtest::removeTree(dir);
}

// The conventions of GNU programs and XMLTV tools, for velmfeed and each of its
// commands: -h/--help and -V/--version answer on standard output (exit 0), a
// wrong command line is one line naming what is wrong and a hint to --help on
// standard error (exit 2), --opt=value is --opt value.
TEST(VelmfeedProgramTest, EveryCommandTakesOptionsAsGnuProgramsDo)
{
    const std::string dir = velmtest::freshDir("velmfeed-conventions");
    // Runs from inside dir so that relative paths in the arguments resolve there and redirections
    // can be appended; exec makes the status velmfeed's own.
    const auto shell = [&dir](const std::string& command) {
        return velmtest::runProgram({"/bin/sh", "-c", "cd '" + dir + "' && exec '" + kVelmfeed + "' " + command}, 30);
    };
    // "" is the top-level program. The trailing space lets each subcommand be joined directly with
    // the option after it.
    for (const std::string command : {"", "check ", "channels "}) {
        SCOPED_TRACE(command);
        for (const char* ask : {"--help", "-h"}) {
            // Standard error is discarded, so whatever output is captured came from standard
            // output.
            const auto help = shell(command + ask + " 2>/dev/null");
            EXPECT_EQ(help.status, 0) << ask << ": " << help.output;
            // rfind with position 0 is a starts-with test: the usage line must open the output and
            // name the subcommand.
            EXPECT_EQ(help.output.rfind("Usage: velmfeed " + command, 0), 0u) << ask << ": " << help.output;
            EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
        }
        for (const char* ask : {"--version", "-V"}) {
            const auto version = shell(command + ask + " 2>/dev/null");
            EXPECT_EQ(version.status, 0) << version.output;
            EXPECT_EQ(version.output, std::string("velmfeed ") + VELM_PROJECT_VERSION + "\n") << ask;
        }
    }
    // The version must be digits and dots with at least one dot, so the exact --version line above
    // is meaningful.
    EXPECT_TRUE(std::string(VELM_PROJECT_VERSION).find_first_not_of("0123456789.") == std::string::npos &&
                std::string(VELM_PROJECT_VERSION).find('.') != std::string::npos)
        << VELM_PROJECT_VERSION;

    // Wrong command lines: the one line that names the fault, then the hint.
    writeTextFile(dir + "/now.schedule", "service 1 1 1 One\nevent 1 1 1 now 60 News\n");
    std::filesystem::create_directories(dir + "/a-folder");
    writeTextFile(dir + "/empty.map", "# nothing mapped yet\n");
    writeTextFile(dir + "/one.map", "one.example 1 1 1 One\n");
    writeTextFile(dir + "/listing.xml", "<?xml version=\"1.0\"?><tv></tv>\n");
    struct Case {
        const char* args;
        const char* line;  // the first line on standard error
    };
    // Each entry is the whole first line on standard error; the hint line that must follow is
    // added in the check below.
    const Case wrong[] = {
        {"--no-such-option x", "velmfeed: unknown option '--no-such-option'"},
        {"-x", "velmfeed: unknown option '-x'"},
        {"--schedule now.schedule --out", "velmfeed: option '--out' needs a value"},
        {"--schedule now.schedule", "velmfeed: no folder to publish into: --out=DIR"},
        {"", "velmfeed: no listing given: --schedule=FILE or --xmltv=FILE"},
        {"--schedule=now.schedule --out=www --hours-per-file=0",
         "velmfeed: --hours-per-file takes a whole number of hours from 1 to 168, not '0'"},
        {"--schedule now.schedule --out www --compress zip", "velmfeed: --compress takes none, bzip2, gzip or cycle, not 'zip'"},
        {"--xmltv listing.xml --out www", "velmfeed: --xmltv needs its channel map: --channels=FILE"},
        {"--schedule now.schedule --out www stray", "velmfeed: unexpected argument 'stray'"},
        {"check", "velmfeed check: no feed given (an address, a folder or an index file)"},
        {"check --bogus www", "velmfeed check: unknown option '--bogus'"},
        {"check --report www", "velmfeed check: no feed given (an address, a folder or an index file)"},
        {"check --hours=0 --events www", "velmfeed check: --hours takes a whole number of hours from 1, not '0'"},
        {"check --from=now www", "velmfeed check: --from and --hours go with --events"},
        {"check --events=Nowhere www",
         "velmfeed check: --events: 'Nowhere' is neither three service ids (0x0001:0x0001:0x0002) nor a name in the "
         "--services list"},
        {"check --time-zone=Mars/Olympus www",
         "velmfeed check: --time-zone: 'Mars/Olympus' is not a time zone this system knows (as Europe/Paris, "
         "Asia/Shanghai, UTC)"},
        {"check --time-zone=../../etc/passwd www",
         "velmfeed check: --time-zone: '../../etc/passwd' is not a time zone this system knows (as Europe/Paris, "
         "Asia/Shanghai, UTC)"},
    };
    for (const Case& c : wrong) {
        // Standard output is discarded, so the comparison sees standard error alone.
        const auto r = shell(std::string(c.args) + " >/dev/null");
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.output;
        // Arguments starting with "check" must be answered under the "velmfeed check" prefix, in
        // both the message and the hint.
        const std::string program = std::string(c.args).rfind("check", 0) == 0 ? "velmfeed check" : "velmfeed";
        EXPECT_EQ(r.output, std::string(c.line) + "\nTry '" + program + " --help' for more information.\n") << c.args;
        // No command-line error may create the output folder at all.
        EXPECT_FALSE(velmtest::fileExists(dir + "/www")) << c.args;
    }

    // Files that cannot be read: the reason, exit 1, nothing published.
    const Case unreadable[] = {
        {"--schedule=missing.schedule --out=www", "velmfeed: cannot read missing.schedule: No such file or directory"},
        {"--schedule=a-folder --out=www", "velmfeed: cannot read a-folder: Is a directory"},
        {"--xmltv=listing.xml --channels=a-folder --out=www", "velmfeed: cannot read a-folder: Is a directory"},
        {"--xmltv=listing.xml --channels=missing.map --out=www",
         "velmfeed: cannot read missing.map: No such file or directory"},
        {"--xmltv=missing.xml --channels=empty.map --out=www", "velmfeed: empty.map: the channel map names no channel"},
        {"--xmltv=a-folder --channels=one.map --out=www", "velmfeed: cannot read a-folder: Is a directory"},
    };
    // Only the start of the output is compared here; the reason text after the prefix comes from
    // the system.
    for (const Case& c : unreadable) {
        const auto r = shell(std::string(c.args) + " >/dev/null");
        EXPECT_EQ(r.status, 1) << c.args << ": " << r.output;
        EXPECT_EQ(r.output.rfind(c.line, 0), 0u) << c.args << ": " << r.output;
        EXPECT_FALSE(velmtest::fileExists(dir + "/www/index.xml")) << c.args;
    }

    // --opt=value and -o DIR publish as --opt value does; --quiet prints
    // nothing but a one-line count of its warnings.
    writeTextFile(dir + "/two.schedule",
                  "service 1 1 1 One\nservice 1 1 2 Two\nservice 1 1 3 Three\nevent 1 1 1 now 60 News\n");
    // The = forms and the short -o must publish just as the spaced forms do. The expected summary
    // counts three warnings: Two and Three have no programmes, and the edition's last programme
    // ends early.
    const auto quiet = shell("--schedule=two.schedule -o www --quiet");
    EXPECT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_EQ(quiet.output, "velmfeed: 3 warnings, the first: channel 'Two' (service 0x0001 0x0001 0x0002) has no "
                            "programmes (run without --quiet to see them all)\n");
    EXPECT_TRUE(velmtest::fileExists(dir + "/www/index.xml"));
    const auto loud = shell("--schedule=two.schedule --out=www");
    EXPECT_EQ(loud.status, 0) << loud.output;
    // Without --quiet, each warning gets its own line, followed by the index summary.
    for (const char* w : {"velmfeed: warning: channel 'Two' (service 0x0001 0x0001 0x0002) has no programmes\n",
                          "velmfeed: warning: channel 'Three' (service 0x0001 0x0001 0x0003) has no programmes\n",
                          "velmfeed: warning: the edition's last programme ends at ", "index.xml: 1 files\n"})
        EXPECT_NE(loud.output.find(w), std::string::npos) << w << "\n" << loud.output;
    velmtest::removeTree(dir);
}

}  // namespace
