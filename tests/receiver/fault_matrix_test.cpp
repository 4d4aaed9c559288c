// Mirrors that misbehave: each row serves one fault, on an index address or on a
// data file, to the real plug-in in velmhost through real wget. Whatever the
// fault, the attempt ends within its bounds with a log line saying why, nothing
// of it is left on disk, and the guide arrives from what is sound.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_feed.h"

namespace {

using velmtest::Fault;
using velmtest::VelmhostFeed;
using velmtest::writeTextFile;

const char* const kDownloadFailed = "[VelmEPG] failed to download velmora epg info file!";
const char* const kParseFailed = "[VelmEPG] failed to parse epg info file!";
const char* const kMd5Error = "[VelmEPG] md5 error!";
const char* const kDataFailed = "[VelmEPG] failed to download epg file!";
// Downloads end when nothing arrives for a while, or when what arrives comes
// slower than a minimum rate, not at a fixed time.
const char* const kIndexStall = ": nothing arrived for 60 seconds, stopped";
const char* const kDataStall = ": nothing arrived for 120 seconds, stopped";
const char* const kTooSlow = ", slower than 2048 bytes a second, stopped";
const char* const kTooLarge = " reached the limit of ";
// Either time bound: a few bytes, then nothing for longer than the stall bound,
// end past the stall bound with as few bytes, and the poll that sees it first
// tells which.
const char* const kStopped = ", stopped";

// A line of a bound, after which the plug-in's failure line follows too.
bool byBound(const char* line)
{
    return line == kIndexStall || line == kDataStall || line == kTooSlow || line == kTooLarge || line == kStopped;
}

// Billion laughs: entities that expand to gigabytes. The parser refuses them.
std::string entityBomb()
{
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE Velmora [\n<!ENTITY a0 \"lol\">\n";
    for (int i = 1; i < 10; ++i)
        doc += "<!ENTITY a" + std::to_string(i) + " \"" + std::string("&a") + std::to_string(i - 1) + ";" +
               "&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) +
               ";&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) +
               ";&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";&a" + std::to_string(i - 1) +
               ";\">\n";
    return doc + "]>\n<Velmora><EPG><Version>1</Version><EPGFiles><EPGFile><URL>&a9;</URL></EPGFile></EPGFiles>"
                 "</EPG></Velmora>\n";
}

struct Row {
    const char* name;
    std::optional<Fault> fault;  // served instead of the file
    const char* logLine;         // the line that says why the attempt failed
    std::string content = "";    // what the file holds, when not the feed's own
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// What a folder holds beyond the index fetched last, which keeps its fixed name
// ("velmepgfileinfo.%08x.xml"), and the status file; a download in progress has
// ".velmtmp.XXXXXX" more.
std::vector<std::string> leftovers(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : velmtest::namesIn(folder))
        if ((name.rfind("velmepgfileinfo.", 0) != 0 || name.size() != 28) && name != "VelmEPG.status")
            names.push_back(name);
    return names;
}

std::string printRow(const ::testing::TestParamInfo<Row>& info)
{
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        if (isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

// The first mirror of the group serves the fault; the second serves the index.
class IndexFaultTest : public ::testing::TestWithParam<Row> {
};

TEST_P(IndexFaultTest, TheNextMirrorGivesTheGuide)
{
    const Row& row = GetParam();
    VelmhostFeed f("indexfault");
    const auto good = f.publish("good.dat", feed::bzip2, 1, "Good Show");
    const std::string index = VelmhostFeed::indexOf(VelmhostFeed::indexEntry(good, f.url(good.name)));
    writeTextFile(f.www() + "/index.xml", index);
    writeTextFile(f.www() + "/bad/index.xml", row.content.empty() ? index : row.content);
    if (row.fault)
        f.server().setFault("/bad/index.xml", *row.fault);
    f.configure({f.url("bad/index.xml"), f.url("index.xml")}, "/var/epgcache", false);
    writeTextFile(f.inRoot("/var/epgcache/.keep"), "");
    f.prepareReceiver(true);

    auto run = f.run("wait-log [VelmEPG] epg data loaded. 90\nwait-guide 1 10\nguide\nquit\n", 10, 150);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Good Show"), std::string::npos) << run.output << run.log;
    const size_t bad = run.log.find("url=" + f.url("bad/index.xml"));
    const size_t why = run.log.find(row.logLine, bad);
    const size_t next = run.log.find("url=" + f.url("index.xml") + "...");
    ASSERT_NE(bad, std::string::npos) << run.log;
    EXPECT_TRUE(why != std::string::npos && why < next) << "expected: " << row.logLine << "\n" << run.log;
    if (byBound(row.logLine)) {
        const size_t failed = run.log.find(kDownloadFailed, why);
        EXPECT_TRUE(failed != std::string::npos && failed < next) << "expected after it: " << kDownloadFailed;
    }
    EXPECT_EQ(leftovers(f.inRoot("/tmp")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IndexFaultTest,
    ::testing::Values(Row{"status 404", Fault::status(404), kDownloadFailed},
                      Row{"status 503", Fault::status(503), kDownloadFailed},
                      Row{"error page with status 200", Fault::errorPage(), kParseFailed},
                      Row{"cut body", Fault::cutBody(), kStopped},
                      Row{"length announced too long", Fault::longerLength(), kStopped},
                      Row{"length announced too short", Fault::shorterLength(), kParseFailed},
                      Row{"stall after the headers", Fault::stallAfterHeaders(), kIndexStall},
                      Row{"a byte every 2 s", Fault::slowDrip(2000), kTooSlow},
                      Row{"redirect loop", Fault::redirectLoop(), kDownloadFailed},
                      Row{"64 MiB body", Fault::hugeBody(64ull << 20, "<Velmora>"), kTooLarge},
                      Row{"reset after the headers", Fault::resetAfterHeaders(), kIndexStall},
                      Row{"reset at once", Fault::resetAtOnce(), kIndexStall},
                      Row{"entity bomb", std::nullopt, kParseFailed, entityBomb()}),
    printRow);

// The index lists a sound file first and the faulty one after it: the guide
// arrives, and each of the three passes over the list fails the faulty file.
class DataFileFaultTest : public ::testing::TestWithParam<Row> {
};

TEST_P(DataFileFaultTest, TheFileFailsAndTheRestLoads)
{
    const Row& row = GetParam();
    VelmhostFeed f("datafault");
    const auto good = f.publish("good.dat", feed::none, 1, "Good Show");
    const auto faulty = f.publish("faulty.dat", feed::bzip2, 2, "Faulty Show");
    if (row.fault)
        f.server().setFault("/" + faulty.name, *row.fault);
    writeTextFile(f.www() + "/index.xml",
                  VelmhostFeed::indexOf(VelmhostFeed::indexEntry(good, f.url(good.name)) +
                                        VelmhostFeed::indexEntry(faulty, f.url(faulty.name))));
    f.configure({f.url("index.xml")}, "/var/epgcache", true);
    mkdir(f.inRoot("/var/epgcache").c_str(), 0755);
    f.prepareReceiver(true);

    auto run = f.run("wait-log [VelmEPG] epg data loaded. 60\nwait-guide 1 10\nguide\nwait-log 3x " +
                         std::string(row.logLine) + " 120\nquit\n",
                     100, 180);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Good Show"), std::string::npos) << run.output << run.log;
    EXPECT_EQ(run.output.find("Faulty Show"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(std::string("found: ") + row.logLine), std::string::npos)
        << "expected three times: " << row.logLine << "\n" << run.log;
    if (byBound(row.logLine)) {
        EXPECT_GE(velmtest::occurrences(run.log, kDataFailed), 3u)
            << "each stop by a bound is a failed download too\n" << run.log;
    }
    // Only bytes that arrived and differ are an md5 error; a file that never
    // came is a failed download.
    if (row.logLine != kMd5Error) {
        EXPECT_EQ(velmtest::occurrences(run.log, kMd5Error), 0u) << run.log;
    }
    // The sound file is stored; of the faulty one nothing is left.
    char stored[64];
    snprintf(stored, sizeof stored, "%s.%08x.velmepg", good.md5.c_str(), VelmhostFeed::groupID({f.url("index.xml")}));
    EXPECT_EQ(leftovers(f.inRoot("/var/epgcache")), std::vector<std::string>{stored});
    EXPECT_EQ(leftovers(f.inRoot("/tmp")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, DataFileFaultTest,
                         ::testing::Values(Row{"status 404", Fault::status(404), kDataFailed},
                                           Row{"error page with status 200", Fault::errorPage(), kMd5Error},
                                           Row{"cut body", Fault::cutBody(), kStopped},
                                           Row{"length announced too long", Fault::longerLength(), kStopped},
                                           Row{"length announced too short", Fault::shorterLength(), kMd5Error},
                                           Row{"stall after the headers", Fault::stallAfterHeaders(), kDataStall},
                                           Row{"a byte every 2 s", Fault::slowDrip(2000), kStopped},
                                           Row{"redirect loop", Fault::redirectLoop(), kDataFailed},
                                           Row{"64 MiB body", Fault::hugeBody(64ull << 20), kTooLarge},
                                           Row{"reset after the headers", Fault::resetAfterHeaders(), kDataStall},
                                           Row{"reset at once", Fault::resetAtOnce(), kDataStall}),
                         printRow);

}  // namespace
