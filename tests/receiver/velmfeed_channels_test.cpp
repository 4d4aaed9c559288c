// velmfeed channels as publishers run it: the channels of an XMLTV listing
// matched by name to the services of a transponder capture (the sections of
// tests/fixtures/dvb wrapped into packets), a channel map the map reader takes
// and that publishes once completed; hostile captures and wrong command lines
// get clear messages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "tests/support/packed_text.h"
#include "tests/support/test_paths.h"
#include "tests/support/ts_capture.h"
#include "tests/support/velmhost_runner.h"
#include "tools/listing/channel_map.h"
#include "tools/listing/service_name_match.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

// The velmfeed binary, the French XMLTV example listing and the recorded sections used by every
// test below.
const std::string kVelmfeed = VELMFEED_PATH;
const std::string kListing = std::string(VELM_SOURCE_DIR) + "/examples/channels-fr.xml";
const std::string kSections = std::string(VELM_TEST_SOURCE_DIR) + "/fixtures/dvb/dvb-sections-fr-sat.bin";
const std::string kTry = "Try 'velmfeed channels --help' for more information.\n";

// The recorded transponder's sections on their PIDs (its SDT actual: TS
// 0x0438 of network 0x0001, 11 services), with an SDT other after the SDT
// actual when asked: TS 0x0440 carrying a regional "CANAL+" too.
std::vector<velmtest::PidSection> transponder(bool regionalCanalPlus)
{
    // The fixture's sections are split apart and put on their PIDs, then turned into packets by
    // each test.
    std::vector<velmtest::PidSection> out = velmtest::onTheirPids(velmtest::splitSections(readTextFile(kSections)));
    if (regionalCanalPlus) {
        for (size_t i = 0; i < out.size(); ++i) {
            // Only the first SDT actual (table 0x42) gets the SDT other (0x46) on PID 0x0011
            // inserted after it; the break stops the loop from seeing the inserted section.
            if (static_cast<uint8_t>(out[i].bytes[0]) == 0x42) {
                out.insert(out.begin() + static_cast<long>(i) + 1,
                           {0x0011, velmtest::sdtSection(0x46, 0x0001, 0x0440, {{0x0C01, "CANAL+"}, {0x0C02, "D8"}})});
                break;
            }
        }
    }
    return out;
}

// Where the SDT actual's packets start in a capture of these sections.
size_t sdtOffset(const std::vector<velmtest::PidSection>& sections)
{
    // Each section before the first 0x42 is packetised alone and its byte count added. This relies
    // on every section taking the same number of bytes alone as in the whole capture. With no SDT
    // actual at all, the result is the whole capture's length.
    size_t bytes = 0;
    for (const velmtest::PidSection& s : sections) {
        if (static_cast<uint8_t>(s.bytes[0]) == 0x42)
            return bytes;
        bytes += velmtest::tsPackets({s}).size();
    }
    return bytes;
}

struct ChannelsRun {
    int status = -1;
    std::string out, err;
};

std::string shellQuoted(const std::string& s)
{
    // Single quotes stop every shell expansion, and each quote inside is written as '\''. For
    // example, it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// velmfeed channels ARGS, its standard output and error apart; standard
// input from 'input' when given.
ChannelsRun channels(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "")
{
    // With exec, the shell is replaced by velmfeed, so the status returned is velmfeed's own. Both
    // outputs go to files in 'dir', which are overwritten by each run.
    std::string command = "exec " + shellQuoted(kVelmfeed) + " channels";
    for (const std::string& a : args)
        command += " " + shellQuoted(a);
    command += " >" + shellQuoted(dir + "/stdout") + " 2>" + shellQuoted(dir + "/stderr");
    // With no input given, no redirection is added, so standard input is left as runProgram gives
    // it.
    if (!input.empty())
        command += " <" + shellQuoted(input);
    const auto r = velmtest::runProgram({"/bin/sh", "-c", command}, 30);
    return {r.status, readTextFile(dir + "/stdout"), readTextFile(dir + "/stderr")};
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    // getline drops each newline, and a final newline does not add an empty line.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A line with its runs of blanks made one blank, for tables padded to width.
std::string words(const std::string& line)
{
    // Splitting on whitespace turns "a   b\tc" into "a b c" and drops blanks at either end.
    std::istringstream in(line);
    std::string out, w;
    while (in >> w)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// Lines are compared whole after their blanks are reduced, not searched for a substring.
bool hasLine(const std::string& text, const std::string& wanted)
{
    for (const std::string& line : linesOf(text)) {
        if (words(line) == wanted)
            return true;
    }
    return false;
}

// The map's lines for one channel (commented out or not; not the table's
// rows) and the comment right above the first of them.
struct ChannelLines {
    std::string comment;
    std::vector<std::string> lines;
};

ChannelLines linesFor(const std::string& map, const std::string& id)
{
    ChannelLines out;
    const std::vector<std::string> lines = linesOf(map);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string w = words(lines[i]);
        if (w.rfind(id + " 0x", 0) == 0 || w.rfind("# " + id + " 0x", 0) == 0) {
            // Only the line just above the channel's first matching line is kept as its comment.
            if (out.lines.empty() && i > 0)
                out.comment = lines[i - 1];
            out.lines.push_back(w);
        }
    }
    return out;
}

using Numbers = std::tuple<int, int, int>;

// Gives the numbers as a tuple so EXPECT_EQ can compare them and print them on failure.
Numbers numbersOf(const feed::Service& s)
{
    return Numbers(s.onid, s.tsid, s.sid);
}

// A commented-out map line as the map reader reads it once its "#" is removed.
feed::Service uncommented(const std::string& line)
{
    // The helper reports its own failures through EXPECT. If nothing was read, it returns a
    // default Service, which the caller's number comparison then rejects.
    feed::ChannelMap m;
    std::string error;
    EXPECT_TRUE(line.rfind("# ", 0) == 0 && feed::readChannelMap(line.substr(2), m, &error)) << line << ": " << error;
    return m.order.empty() ? feed::Service() : m.byChannel.begin()->second;
}

TEST(VelmfeedChannelsTest, ProposesTheCaptureServicesByNameAndTheCompletedMapPublishes)
{
    const std::string dir = velmtest::freshDir("velmfeed-channels");
    // The capture holds both SDTs, 11 services plus 2, which is where the "13 services in 2
    // tables" below comes from.
    writeTextFile(dir + "/capture.ts", velmtest::tsPackets(transponder(true)));
    const ChannelsRun r = channels(dir, {kListing, "--from-ts", dir + "/capture.ts", "--out=" + dir + "/channels.map"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(hasLine(r.out, "10 channels: 3 exact, 3 by normalised name, 2 ambiguous, 2 unmatched")) << r.out;
    // The table: programmes, first and last start in UTC, display names.
    EXPECT_TRUE(hasLine(r.out, "canalplus-series.fr 3 2026-12-13 06:00 2026-12-13 08:00 \"Séries\", \"CANAL+ SERIES\""))
        << r.out;
    EXPECT_TRUE(hasLine(r.out, "cnews.fr 1 2026-12-13 05:00 2026-12-13 05:00 \"CNEWS\"")) << r.out;
    // The summary is matched only up to its opening parenthesis, so whatever follows it is not
    // checked.
    EXPECT_NE(r.out.find("capture.ts: 13 services in 2 service description tables ("), std::string::npos) << r.out;

    const std::string map = readTextFile(dir + "/channels.map");
    feed::ChannelMap read;
    std::string error;
    ASSERT_TRUE(feed::readChannelMap(map, read, &error)) << error << "\n" << map;
    const struct {
        const char* id;
        const char* comment;
        Numbers numbers;
        const char* name;
    } sure[] = {
        {"cnews.fr", "# exact: \"CNEWS\"", {0x0001, 0x0438, 0x226A}, "CNEWS"},
        {"canalplus-cinema.fr", "# exact: \"CANAL+ CINEMA\"", {0x0001, 0x0438, 0x2263}, "CANAL+ CINEMA"},
        {"canalplus-series.fr", "# exact: \"CANAL+ SERIES\"", {0x0001, 0x0438, 0x2266}, "CANAL+ SERIES"},
        {"cinefrisson.fr", "# normalised: listed \"Ciné+ Frisson\" ~ service \"CINE+ FRISSON\"",
         {0x0001, 0x0438, 0x2267}, "CINE+ FRISSON"},
        {"canalplus-sport.fr", "# normalised, HD set aside: listed \"Canal+ Sport HD\" ~ service \"CANAL+ SPORT\"",
         {0x0001, 0x0438, 0x2264}, "CANAL+ SPORT"},
        {"canalplus-decale.fr", "# normalised: listed \"Canal + Décalé\" ~ service \"CANAL+ DECALE\"",
         {0x0001, 0x0438, 0x2262}, "CANAL+ DECALE"},
    };
    std::vector<std::string> order;
    for (const auto& s : sure) {
        order.push_back(s.id);
        ASSERT_TRUE(read.byChannel.count(s.id)) << s.id << "\n" << map;
        EXPECT_EQ(numbersOf(read.byChannel[s.id]), s.numbers) << s.id;
        EXPECT_EQ(read.byChannel[s.id].name, s.name) << s.id;
        EXPECT_EQ(linesFor(map, s.id).comment, s.comment) << s.id;
    }
    // Only the uncommented lines enter read.order, and they must keep the listing's order.
    EXPECT_EQ(read.order, order) << "only the sure proposals are map lines, in the listing's order";

    // "CANAL+" is two services' name: both candidates, commented out.
    const ChannelLines canalPlus = linesFor(map, "canalplus.fr");
    EXPECT_EQ(canalPlus.comment,
              "# ambiguous: 2 services are named \"CANAL+\": remove the # of the one to keep");
    // The two candidates are expected national first, then the regional one from the SDT other.
    ASSERT_EQ(canalPlus.lines.size(), 2u) << map;
    EXPECT_EQ(numbersOf(uncommented(canalPlus.lines[0])), Numbers(0x0001, 0x0438, 0x2261));
    EXPECT_EQ(numbersOf(uncommented(canalPlus.lines[1])), Numbers(0x0001, 0x0440, 0x0C01));
    // "CNEWS HD" is CNEWS after normalisation, but cnews.fr names CNEWS exactly.
    const ChannelLines cnewsHd = linesFor(map, "cnews-hd.fr");
    EXPECT_EQ(cnewsHd.comment, "# ambiguous: listed \"CNEWS HD\" ~ service \"CNEWS\" (normalised, HD set aside), but "
                               "channel cnews.fr names that service exactly: to give it to this channel instead, remove "
                               "the # and put one before cnews.fr's line");
    ASSERT_EQ(cnewsHd.lines.size(), 1u) << map;
    EXPECT_EQ(numbersOf(uncommented(cnewsHd.lines[0])), Numbers(0x0001, 0x0438, 0x226A));
    const ChannelLines france2 = linesFor(map, "france2.fr");
    EXPECT_EQ(france2.comment, "# unmatched: no service named \"France 2\", not even after normalisation");
    EXPECT_EQ(france2.lines, std::vector<std::string>{"# france2.fr 0x???? 0x???? 0x???? France 2"});
    // A +1 channel runs an hour late: the channel without the +1 is not it.
    const ChannelLines famiz = linesFor(map, "cinefamiz.fr");
    EXPECT_EQ(famiz.comment, "# unmatched: no service named \"Ciné+ Famiz +1\", not even after normalisation (service "
                             "\"CINE+ FAMIZ\" runs at another time shift: not this channel)");
    EXPECT_EQ(famiz.lines, std::vector<std::string>{"# cinefamiz.fr 0x???? 0x???? 0x???? Ciné+ Famiz +1"});
    // The services no line takes, to fill in the others with.
    for (const char* left : {"#   0x0001 0x0438 0x2265 CANAL+ FAMILY", "#   0x0001 0x0440 0x0C02 D8",
                             "#   0x0001 0x0438 0x2268 CINE+ FAMIZ",
                             "#   0x0001 0x0438 0x22C3 DATASYSTEM", "#   0x0001 0x0438 0x2261 CANAL+"})
        EXPECT_NE(map.find(std::string("\n") + left + "\n"), std::string::npos) << left << "\n" << map;
    EXPECT_EQ(map.find("#   0x0001 0x0438 0x226A CNEWS"), std::string::npos) << map;

    // Completed by a publisher: the national CANAL+ kept, France 2 filled in.
    std::string completed;
    // Completing the map means removing the "# " of the national CANAL+ line and giving France 2
    // numbers from outside the capture.
    for (const std::string& line : linesOf(map)) {
        std::string l = line;
        if (words(l) == "# canalplus.fr 0x0001 0x0438 0x2261 CANAL+")
            l = l.substr(2);
        else if (words(l) == "# france2.fr 0x???? 0x???? 0x???? France 2")
            l = "france2.fr 0x0001 0x0401 0x0101 France 2";
        completed += l + "\n";
    }
    writeTextFile(dir + "/completed.map", completed);
    // Publishing with the completed map must succeed. --allow-stale lets the fixed-day listing
    // through.
    const auto published = velmtest::runProgram({kVelmfeed, "--xmltv", kListing, "--channels", dir + "/completed.map",
                                                 "--out", dir + "/www", "--services", dir + "/services",
                                                 "--compress", "none", "--allow-stale"},  // a listing of a fixed day
                                                60);
    ASSERT_EQ(published.status, 0) << published.output;
    const std::string services = readTextFile(dir + "/services");
    for (const char* line : {"0x0001 0x0438 0x226a CNEWS", "0x0001 0x0438 0x2261 CANAL+",
                             "0x0001 0x0438 0x2267 CINE+ FRISSON", "0x0001 0x0401 0x0101 France 2"})
        EXPECT_NE(services.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << services;
    // Nine lines are expected: the header, the six sure channels, CANAL+ and France 2.
    EXPECT_EQ(linesOf(services).size(), 1u + 8u) << services;  // the header and the eight mapped channels
    EXPECT_TRUE(velmtest::fileExists(dir + "/www/index.xml"));
    velmtest::removeTree(dir);
}

TEST(VelmfeedChannelsTest, WithoutACaptureEveryChannelIsALineToFillIn)
{
    const std::string dir = velmtest::freshDir("velmfeed-channels-none");
    writeTextFile(dir + "/listing.xml.gz", velmtest::gzipped(readTextFile(kListing)));
    // "-" reads the listing from standard input, here a gzipped file, so reading both standard
    // input and packed files is checked at once.
    const ChannelsRun r = channels(dir, {"-"}, dir + "/listing.xml.gz");  // packed, on standard input
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    feed::ChannelMap read;
    std::string error;
    ASSERT_TRUE(feed::readChannelMap(r.out, read, &error)) << error << "\n" << r.out;
    // With no capture, every line is commented out, so the reader finds no channel.
    EXPECT_TRUE(read.order.empty()) << r.out;
    EXPECT_TRUE(hasLine(r.out, "# (standard input): 10 channels")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "# 10 channels, all to fill in: no capture (--from-ts FILE.ts) named their services"))
        << r.out;
    const struct {
        const char* id;
        const char* comment;
        const char* line;
    } cases[] = {
        {"cnews.fr", "# to fill in: \"CNEWS\"", "# cnews.fr 0x???? 0x???? 0x???? CNEWS"},
        {"canalplus-series.fr", "# to fill in: \"Séries\", \"CANAL+ SERIES\"",
         "# canalplus-series.fr 0x???? 0x???? 0x???? Séries"},
        {"france2.fr", "# to fill in: \"France 2\"", "# france2.fr 0x???? 0x???? 0x???? France 2"},
    };
    for (const auto& c : cases) {
        const ChannelLines lines = linesFor(r.out, c.id);
        EXPECT_EQ(lines.comment, c.comment) << c.id;
        EXPECT_EQ(lines.lines, std::vector<std::string>{c.line}) << c.id;
    }
    // Exactly ten placeholder lines, one for each channel in the listing.
    EXPECT_EQ(velmtest::occurrences(r.out, " 0x???? 0x???? 0x???? "), 10u) << r.out;
    velmtest::removeTree(dir);
}

// Bytes that are no transport stream, from a fixed generator, with sync bytes
// among them.
std::string garbage(size_t n)
{
    // A linear congruential generator with a fixed seed gives the same bytes on every run. Each
    // byte is the low 8 bits of x >> 16, so sync bytes turn up by chance.
    std::string out(n, '\0');
    uint32_t x = 12345;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

TEST(VelmfeedChannelsTest, HostileCapturesGiveAClearErrorOrTheServicesTheyHold)
{
    const std::string dir = velmtest::freshDir("velmfeed-channels-hostile");
    const std::vector<velmtest::PidSection> sections = transponder(false);
    // The same capture and SDT offset are used to build the cut, shifted and padded cases.
    const std::string capture = velmtest::tsPackets(sections);
    const size_t sdt = sdtOffset(sections);

    // Packets of the SDT's PID whose fields point past the packet: an
    // adaptation field of 255 bytes, a pointer field of 255, a section
    // longer than any; their continuity counters lead on to the capture's.
    std::string hostileFields;
    // Each head is padded with 0xA5 bytes to a full 188-byte packet.
    for (const std::string& head : {std::string("\x47\x40\x11\x3D\xFF", 5), std::string("\x47\x40\x11\x1E\xFF", 5),
                                    std::string("\x47\x40\x11\x1F\x00\x42\xFF\xFF", 8)})
        hostileFields += head + std::string(188 - head.size(), '\xA5');
    // Service names a broadcaster got wrong: one whose length runs past its
    // descriptor, bytes invalid in their table, line breaks.
    std::string badName = velmtest::sdtSection(0x42, 0x0001, 0x0438,
                                               {{0x0101, "RUNS PAST"},
                                                {0x0102, "\x15\xFF\xFE UTF"},
                                                {0x0103, std::string("\x11\xD8\x00\x00\x0A", 5)},
                                                {0x0104, "LINE\x8A" "BREAK\nx 1 1 1 Y"},
                                                {0x226A, "CNEWS"}});
    // Only the first name's length byte is changed. withCrc then recomputes the CRC, so the
    // section still passes its checksum and only the length is wrong.
    badName[11 + 5 + 4 + 4] = static_cast<char>(0x7F);  // the first name's length, past its descriptor
    badName = velmtest::withCrc(badName);

    // Every "DIR" in the expected text is replaced with the test folder.
    const auto withDir = [&](std::string text) {
        for (size_t at; (at = text.find("DIR")) != std::string::npos;)
            text.replace(at, 3, dir);
        return text;
    };
    const struct {
        const char* name;
        std::string bytes;
        // When zerosBefore is set, the file is written empty, extended with truncate and then
        // written at that offset. When only zerosAfter is set, the bytes are written first and
        // truncate adds the zeros. For example, long.ts has 100 MiB of zeros after the capture and
        // is read only up to 64 MiB, while sdt-too-late.ts puts its SDT past 70 MiB and fails.
        size_t zerosBefore, zerosAfter;  // the file padded with zeros (a sparse file)
        int status;
        std::vector<std::string> says;  // on standard error, or in the map; DIR for the folder
    } cases[] = {
        {"empty.ts", "", 0, 0, 1, {"velmfeed channels: no service description table in DIR/empty.ts (0 packets read)\n"}},
        {"garbage.ts", garbage(2 << 20), 0, 0, 1, {"velmfeed channels: no service description table in DIR/garbage.ts ("}},
        {"cut-in-sdt.ts", capture.substr(0, sdt + 188 + 100), 0, 0, 1,
         {"velmfeed channels: no service description table in DIR/cut-in-sdt.ts ("}},
        {"lost-sync.ts",
         garbage(1000) + capture.substr(0, sdt) + garbage(77) + capture.substr(sdt, 100) + capture.substr(sdt) +
             "\x47\x01",
         0, 0, 0, {"lost sync once"}},
        {"hostile-fields.ts", hostileFields + capture, 0, 0, 0, {"DIR/hostile-fields.ts: 11 services in 1 service description table ("}},
        {"bad-names.ts",
         velmtest::tsPackets({{0x0011, badName}}),
         0,
         0,
         0,
         {"DIR/bad-names.ts: 5 services in 1 service description table (",
          "\n#   0x0001 0x0438 0x0101 (no name)\n", "\n#   0x0001 0x0438 0x0103 \xEF\xBF\xBD\n",
          "\n#   0x0001 0x0438 0x0104 LINE BREAK x 1 1 1 Y\n"}},
        {"long.ts", capture, 0, 100u << 20, 0, {"velmfeed channels: warning: DIR/long.ts: read the first 64 MiB only"}},
        {"sdt-too-late.ts", capture, 70u << 20, 0, 1,
         {"velmfeed channels: no service description table in DIR/sdt-too-late.ts ("}},
    };
    for (const auto& c : cases) {
        const std::string file = dir + "/" + c.name;
        writeTextFile(file, c.zerosBefore ? "" : c.bytes);
        if (c.zerosBefore || c.zerosAfter) {
            ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(c.zerosBefore + c.bytes.size() + c.zerosAfter)), 0);
        }
        if (c.zerosBefore) {
            std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(static_cast<std::streamoff>(c.zerosBefore));
            f << c.bytes;
        }
        // The "--from-ts=FILE" form is used here, while other tests pass the file as a separate
        // argument.
        const ChannelsRun r = channels(dir, {kListing, "--from-ts=" + file});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        for (const std::string& says : c.says)
            EXPECT_NE((r.err + r.out).find(withDir(says)), std::string::npos) << c.name << ": " << says << "\n" << r.err << r.out;
        // A failed run writes no map, so there is nothing further to read.
        if (c.status != 0)
            continue;
        feed::ChannelMap read;
        std::string error;
        EXPECT_TRUE(feed::readChannelMap(r.out, read, &error)) << c.name << ": " << error << "\n" << r.out;
        // The name "BREAK\nx 1 1 1 Y" must not give a map line for a channel "x"; its line break
        // has to become a blank, as the bad-names case expects.
        EXPECT_EQ(read.byChannel.count("x"), 0u) << c.name << ": a service name made a map line\n" << r.out;
        ASSERT_TRUE(read.byChannel.count("cnews.fr")) << c.name << "\n" << r.out;
        EXPECT_EQ(numbersOf(read.byChannel["cnews.fr"]), Numbers(0x0001, 0x0438, 0x226A)) << c.name;
    }
    velmtest::removeTree(dir);
}

TEST(VelmfeedChannelsTest, CapturesOfSeveralTranspondersAndAServiceListAreTakenTogether)
{
    const std::string dir = velmtest::freshDir("velmfeed-channels-sources");
    // The captures docs/publishing.md's example takes: the recorded transponder, as the
    // tests make it a capture, and another transponder of the package: France 2
    // in its SDT actual, and in its SDT other a service of the first, CNEWS,
    // named otherwise.
    const std::string examples = std::string(VELM_SOURCE_DIR) + "/examples/";
    // The example captures must equal what these helpers build, so a change in either shows up
    // here.
    ASSERT_EQ(readTextFile(examples + "capture.ts"), velmtest::tsPackets(transponder(false)));
    ASSERT_EQ(readTextFile(examples + "capture-2.ts"),
              velmtest::tsPackets({{0x0011, velmtest::sdtSection(0x42, 0x0001, 0x0401, {{0x0101, "France 2"}})},
                                   {0x0011, velmtest::sdtSection(0x46, 0x0001, 0x0438, {{0x226A, "C NEWS"}})}}));
    writeTextFile(dir + "/a.ts", readTextFile(examples + "capture.ts"));
    writeTextFile(dir + "/b.ts", readTextFile(examples + "capture-2.ts"));
    // A receiver's list, in decimal, then as velmfeed --services writes it:
    // a +1 channel no capture has, and France 2 again.
    writeTextFile(dir + "/services", "# original network id, transport stream id, service id, name\n"
                                     "1 1080 8816 CINE+ FAMIZ +1\n"
                                     "\n"
                                     "0x0001 0x0401 0x0101 France 2\n");
    // The sources are given in the order b, list, a, and the summary lines below are expected in
    // that same order.
    const ChannelsRun r = channels(
        dir, {kListing, "--from-ts", dir + "/b.ts", "--from-services=" + dir + "/services", "--from-ts=" + dir + "/a.ts"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& line :
         {"\n# " + dir + "/b.ts: 2 services in 2 service description tables (",
          "\n# " + dir + "/services: 2 services in a service list\n",
          "\n# " + dir + "/a.ts: 11 services in 1 service description table (",
          std::string("\n# 2 captures and 1 service list: 13 services (2 of them in more than one, counted once)\n"),
          std::string("\n# 10 channels: 5 exact, 4 by normalised name, 1 ambiguous, 0 unmatched\n"),
          std::string("\n# Services of the captures and the service list no line above takes (ONID TSID SID name):\n")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    feed::ChannelMap read;
    std::string error;
    ASSERT_TRUE(feed::readChannelMap(r.out, read, &error)) << error << "\n" << r.out;
    const struct {
        const char* id;
        Numbers numbers;
        const char* name;
    } cases[] = {
        {"cnews.fr", {0x0001, 0x0438, 0x226A}, "CNEWS"},  // its own transport stream's name
        {"canalplus-cinema.fr", {0x0001, 0x0438, 0x2263}, "CANAL+ CINEMA"},
        {"france2.fr", {0x0001, 0x0401, 0x0101}, "France 2"},
        {"cinefamiz.fr", {0x0001, 0x0438, 0x2270}, "CINE+ FAMIZ +1"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(read.byChannel.count(c.id)) << c.id << "\n" << r.out;
        EXPECT_EQ(numbersOf(read.byChannel[c.id]), c.numbers) << c.id;
        EXPECT_EQ(read.byChannel[c.id].name, c.name) << c.id;
    }
    velmtest::removeTree(dir);
}

TEST(VelmfeedChannelsTest, AServiceListLineThatCannotBeReadIsQuoted)
{
    const std::string dir = velmtest::freshDir("velmfeed-channels-list");
    // Every case must fail with status 1, one line on standard error and nothing on standard
    // output.
    const std::string reason = "expected ONID TSID SID NAME, numbers 0 to 65535 (decimal or 0x hexadecimal)";
    const struct {
        std::string list;
        std::string err;  // after "velmfeed channels: DIR/services: "
    } cases[] = {
        {"1 1080\n", "line 1: " + reason + ": \"1 1080\"\n"},
        {"# list\n0x0001 0x10000 1 Too Far\n", "line 2: " + reason + ": \"0x0001 0x10000 1 Too Far\"\n"},
        {"1 2 3 A\r\n1 2 x3 B\r\n", "line 2: " + reason + ": \"1 2 x3 B\"\n"},
        {"1 2 3 Caf\xE9\n",
         "line 1: invalid UTF-8 at byte 10 of the line (0xE9); the file must be UTF-8: \"1 2 3 Caf?\"\n"},
    };
    for (const auto& c : cases) {
        writeTextFile(dir + "/services", c.list);
        const ChannelsRun r = channels(dir, {kListing, "--from-services", dir + "/services"});
        EXPECT_EQ(r.status, 1) << c.list;
        EXPECT_EQ(r.err, "velmfeed channels: " + dir + "/services: " + c.err) << c.list;
        EXPECT_EQ(r.out, "") << c.list;
    }
    velmtest::removeTree(dir);
}

TEST(VelmfeedChannelsTest, AMapLineUncommentedTooEarlyIsQuotedWithItsFileAndLine)
{
    const std::string dir = velmtest::freshDir("velmfeed-channels-uncommented");
    writeTextFile(dir + "/capture.ts", velmtest::tsPackets(transponder(false)));
    ASSERT_EQ(channels(dir, {kListing, "--from-ts", dir + "/capture.ts", "--out", dir + "/channels.map"}).status, 0);
    const std::vector<std::string> map = linesOf(readTextFile(dir + "/channels.map"));
    const struct {
        const char* line;  // its words, "# " first, in the map as written
        const char* reason;
    } cases[] = {
        {"# france2.fr 0x???? 0x???? 0x???? France 2",
         "its numbers are still to fill in where they read 0x????: fill them in, or put the # back"},
        {"# cnews.fr 1 2026-12-13 05:00 2026-12-13 05:00 \"CNEWS\"",  // a row of the table
         "expected CHANNEL-ID ONID TSID SID NAME, numbers 0 to 65535 (0x hexadecimal or decimal)"},
    };
    for (const auto& c : cases) {
        std::string edited, uncommented;
        size_t lineNo = 0;
        // Only the first line matching the case is uncommented, and lineNo is 1-based to match the
        // message.
        for (size_t i = 0; i < map.size(); ++i) {
            if (lineNo == 0 && words(map[i]) == c.line) {
                lineNo = i + 1;
                uncommented = map[i].substr(2);
                edited += uncommented + "\n";
            } else {
                edited += map[i] + "\n";
            }
        }
        ASSERT_NE(lineNo, 0u) << c.line;
        writeTextFile(dir + "/edited.map", edited);
        // The publish must fail on the uncommented line and name that file and line.
        const auto r = velmtest::runProgram(
            {kVelmfeed, "--xmltv", kListing, "--channels", dir + "/edited.map", "--out", dir + "/www"}, 60);
        EXPECT_NE(r.status, 0) << c.line;
        const std::string wanted = dir + "/edited.map: line " + std::to_string(lineNo) + ": " + c.reason + ": \"" +
                                   uncommented + "\"\n";
        EXPECT_NE(r.output.find(wanted), std::string::npos) << wanted << "\n" << r.output;
    }
    velmtest::removeTree(dir);
}

TEST(VelmfeedChannelsTest, WrongCommandLinesSayWhatIsWrongInOneLine)
{
    const std::string dir = velmtest::freshDir("velmfeed-channels-usage");
    writeTextFile(dir + "/broken.xml", "<tv>\n<channel id=\"a\">\n</tv>\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;  // exactly, DIR for the folder
    } cases[] = {
        {{}, 2, "velmfeed channels: missing LISTING (an XMLTV file, or - for standard input)\n" + kTry},
        {{"--bogus", kListing}, 2, "velmfeed channels: unrecognized option '--bogus'\n" + kTry},
        {{kListing, "--out"}, 2, "velmfeed channels: option '--out' requires an argument\n" + kTry},
        {{"-x", kListing}, 2, "velmfeed channels: invalid option -- 'x'\n" + kTry},
        {{kListing, "--from-ts="}, 2, "velmfeed channels: --from-ts needs a file name\n" + kTry},
        {{kListing, "--from-services="}, 2, "velmfeed channels: --from-services needs a file name\n" + kTry},
        {{kListing, "--from-services", "DIR/missing"}, 1,
         "velmfeed channels: cannot read DIR/missing: No such file or directory\n"},
        {{kListing, kListing}, 2, "velmfeed channels: extra operand '" + kListing + "'\n" + kTry},
        {{"DIR/missing.xml"}, 1, "velmfeed channels: cannot read DIR/missing.xml: No such file or directory\n"},
        {{kListing, "--from-ts", "DIR/missing.ts"}, 1,
         "velmfeed channels: cannot read DIR/missing.ts: No such file or directory\n"},
        {{kListing, "--from-ts", "DIR"}, 1, "velmfeed channels: cannot read DIR: Is a directory\n"},
        {{kListing, "--out", "DIR/no/channels.map"}, 1,
         "velmfeed channels: cannot write DIR/no/channels.map: No such file or directory\n"},
        {{"DIR/broken.xml"}, 1, "velmfeed channels: DIR/broken.xml:3: column 3: mismatched tag\n"},
        {{"--help"}, 0, ""},
        {{"-V"}, 0, ""},
    };
    const auto withDir = [&](std::string s) {
        for (size_t at; (at = s.find("DIR")) != std::string::npos;)
            s.replace(at, 3, dir);
        return s;
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& a : c.args) {
            args.push_back(withDir(a));
            shown += " " + a;
        }
        const ChannelsRun r = channels(dir, args);
        EXPECT_EQ(r.status, c.status) << shown << ": " << r.err;
        EXPECT_EQ(r.err, withDir(c.err)) << shown;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << shown;
        }
    }
    // After every case, only the files this test wrote itself may be in the folder, including for
    // the write to a missing folder.
    EXPECT_EQ(velmtest::namesIn(dir), (std::set<std::string>{"broken.xml", "stdout", "stderr"}))
        << "a failed run leaves no file behind";
    ChannelsRun r = channels(dir, {"--help"});
    // Checks that the help output opens with the usage line.
    EXPECT_EQ(r.out.rfind("Usage: velmfeed channels [OPTION]... LISTING\n", 0), 0u) << r.out;
    r = channels(dir, {"--version"});
    // The version output must be exactly the project's version.
    EXPECT_EQ(r.out, std::string("velmfeed ") + VELM_PROJECT_VERSION + "\n");
    velmtest::removeTree(dir);
}

TEST(VelmfeedChannelsTest, NormalisedNamesTellOneChannelWrittenDifferently)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } pairs[] = {
        {"Ciné+ Frisson HD", "CINE+ FRISSON", true},
        {"C-News", "CNEWS", true},
        {"Canal + Décalé", "CANAL+ DECALE", true},
        {"France 2 +1", "FRANCE 2", false},  // a time shift is another channel
        {"Arte 4K", "arte", true},
        {"Cine\xCC\x81+", "CINÉ+", true},  // a combining accent
        {"Łódź TV", "LODZ TV", true},
        {"Œil", "oeil", true},
        {"Canal+", "Canal", false},
        {"France 2", "France 3", false},
        {"RTL 9", "RTL", false},
        {"Россия 1", "Россия 24", false},
        {"HD", "", false},  // a name of marks only keeps them
    };
    // Names are compared only after normalisation, in both directions.
    for (const auto& p : pairs)
        EXPECT_EQ(feed::normalisedName(p.a) == feed::normalisedName(p.b), p.same)
            << p.a << " / " << p.b << ": " << feed::normalisedName(p.a) << " / " << feed::normalisedName(p.b);

    // An exact name wins over names alike after normalisation; several alike are all given.
    const std::vector<std::string> services = {"C News", "CNEWS", "Canal +", "CANAL+", ""};
    // The exact "CNEWS" at index 1 wins over "C News". "canal+" matches nothing exactly, so both
    // normalised matches, indices 2 and 3, are given. The empty service at index 4 is never
    // matched.
    feed::NameMatch m = feed::matchServiceName({"Les infos", "CNEWS"}, services);
    EXPECT_EQ(m.level, feed::NameLevel::exact);
    EXPECT_EQ(m.services, std::vector<size_t>{1});
    EXPECT_EQ(m.listedName, "CNEWS");
    m = feed::matchServiceName({"canal+"}, services);
    EXPECT_EQ(m.level, feed::NameLevel::normalised);
    EXPECT_EQ(m.services, (std::vector<size_t>{2, 3}));
    EXPECT_TRUE(feed::matchServiceName({"", " "}, services).services.empty()) << "an empty name matches nothing";
}

}  // namespace
