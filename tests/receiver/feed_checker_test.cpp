// velmfeed check: a sound feed passes, served over HTTP and as a folder; each
// fault a receiver would refuse (or a publisher should see) gives its report line
// and the exit status; a broadcast capture is judged as a receiver's EPG cache
// loads it. The checker runs as the program a publisher runs, in a receiver
// root of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "eit/eit_codec.h"
#include "tests/support/feed_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/publish/feed_builder.h"

namespace {

using velmtest::writeTextFile;

// Path of the velmfeed program, joined from the VELM_BUILD_DIR macro at compile time; every check
// in this file runs it as a separate process.
const std::string kVelmfeed = VELM_BUILD_DIR "/velmfeed";
// 2026-01-01T00:00:00Z
const int64_t kDay = 1767225600;
const int64_t kHour = 3600;

using velmtest::programme;

// A feed being put together in a folder: its data files, their records and the
// index that lists them.
struct Feed {
    // Folder the data files and the index are written to; the fixture's HTTP server serves this
    // same folder.
    std::string www;
    std::string urlPrefix;  // empty: the index lists names
    // What each data file holds; write() turns it into the parallel 'records', so records[i]
    // always describes files[i].
    std::vector<feed::DataFile> files;
    // One index record per file, in the order of 'files'; cases edit these before indexText() to
    // plant faults in the index.
    std::vector<feed::Record> records;

    // Two services, four hours without gaps, in a plain, a bzip2 and a gzip file.
    void sound()
    {
        // Service 1 runs kDay to kDay+4h in four one-hour events (News, Weather, Quiz, Late News)
        // and service 2 kDay to kDay+3h (Film, Sport): 6 events, no gaps, no overlaps.
        files.resize(3);
        files[0] = {"a.dat", feed::none,
                    {programme(1, 1, kDay, kHour, "News"), programme(1, 2, kDay + kHour, kHour, "Weather"),
                     programme(2, 1, kDay, 2 * kHour, "Film")}};
        // Packed with bzip2, the file is written and listed as b.dat.bz2, which is the name the
        // tests look for.
        files[1] = {"b.dat", feed::bzip2,
                    {programme(1, 3, kDay + 2 * kHour, kHour, "Quiz"), programme(2, 2, kDay + 2 * kHour, kHour, "Sport")}};
        files[2] = {"c.dat", feed::gzip, {programme(1, 4, kDay + 3 * kHour, kHour, "Late News")}};
    }
    // Clears the records first, so calling write() again gives one record per file rather than
    // appending a second set.
    void write()
    {
        records.clear();
        for (const feed::DataFile& f : files) {
            feed::Record r;
            std::string error;
            // writeDataFile fills 'r' (name, packing, MD5, size, span) from what it wrote; a
            // failure throws with its message, so the test stops at once.
            if (!feed::writeDataFile(www, f, r, &error))
                throw std::runtime_error(error);
            records.push_back(r);
        }
    }
    // Replaces file 'i' by these bytes, plain, with their true MD5.
    void writeRaw(size_t i, const std::string& bytes)
    {
        // The file write() made may carry a packing suffix, so it is removed under its record's
        // name before the record is reset to the plain name.
        std::filesystem::remove(www + "/" + records[i].name);
        records[i].name = files[i].name;
        records[i].compress = feed::none;
        // MD5 and size are those of the given bytes, so the index matches the file and only the
        // fault inside the bytes is reported; write() must have run first so records[i] exists.
        records[i].md5 = feed::md5Hex(bytes);
        records[i].size = static_cast<long>(bytes.size());
        writeTextFile(www + "/" + records[i].name, bytes);
    }
    // The plain section bytes of file i's programmes, unpacked, for cases that corrupt or extend
    // them before writeRaw.
    std::string sections(size_t i) const
    {
        std::string out, error;
        if (!feed::buildSections(files[i].programmes, out, &error))
            throw std::runtime_error(error);
        return out;
    }
    // Built from the current records, so any record edited before this call shows in the index
    // text.
    std::string indexText() const { return feed::indexDocument(records, urlPrefix); }
    void writeIndex(const std::string& text, const std::string& name = "index.xml") const
    {
        writeTextFile(www + "/" + name, text);
    }
};

// Only the first match is replaced; a missing match throws, so a case whose edit misses fails
// instead of checking an unchanged index.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("no '" + from + "' in the index");
    return text.replace(at, from.size(), to);
}

using velmtest::countLines;
using velmtest::lineStarting;

// Each test gets a receiver root from ReceiverRootTest and a fresh www folder behind a local HTTP
// server.
class FeedCheckerTest : public ReceiverRootTest {
protected:
    void SetUp() override
    {
        ReceiverRootTest::SetUp();
        feed_.www = velmtest::freshDir("feedcheck") + "/www";
        // Puts a file into www before the server is made on that folder.
        writeTextFile(feed_.www + "/.keep", "");
        server_ = std::make_unique<velmtest::HttpServer>(feed_.www);
    }
    void TearDown() override
    {
        // The server is stopped before the base class tears down the receiver root.
        server_.reset();
        ReceiverRootTest::TearDown();
    }
    // Runs 'velmfeed check' on an index address, a folder or an index file, exactly as a publisher
    // would invoke it.
    velmtest::VelmhostRun check(const std::string& target)
    {
        return velmtest::runProgram({kVelmfeed, "check", target}, 90);
    }

    Feed feed_;
    std::unique_ptr<velmtest::HttpServer> server_;
};

TEST_F(FeedCheckerTest, ASoundFeedPassesOverHttpAndAsAFolder)
{
    feed_.sound();
    feed_.write();
    feed_.writeIndex(feed_.indexText());
    // The same files listed by address, in an index of another name.
    Feed byUrl = feed_;
    byUrl.urlPrefix = server_->url("");
    byUrl.writeIndex(byUrl.indexText(), "by-url.xml");

    // 3 files and 6 events (4 of service 1, 2 of service 2); the single warning is the reach one
    // checked below.
    const std::string summary =
        "summary: a receiver loads everything: 0 errors, 1 warning; 3 of 3 files load, with 6 events of 2 services";
    // The served index, the folder (where index.xml is found), and the by-address index read from
    // the folder must all give the same summary.
    for (const std::string& target : {server_->url("index.xml"), feed_.www, feed_.www + "/by-url.xml"}) {
        SCOPED_TRACE(target);
        const velmtest::VelmhostRun run = check(target);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(lineStarting(run.output, "summary: "), summary) << run.output;
        // The one warning: the feed's day is long past.
        EXPECT_EQ(countLines(run.output, "error: "), 0) << run.output;
        EXPECT_EQ(countLines(run.output, "warning: "), 1) << run.output;
        EXPECT_NE(lineStarting(run.output, "warning: reach: every event ended by 2026-01-01T04:00:00Z, "), "")
            << run.output;
        // The receiver's own reader read the index, and logged each record.
        const std::string address = target == feed_.www ? feed_.www + "/b.dat.bz2" : server_->url("b.dat.bz2");
        EXPECT_NE(lineStarting(run.output, "receiver: [VelmEPG] EPG file: url=" + address + ", size=" +
                                               std::to_string(feed_.records[1].size) + ", md5=" + feed_.records[1].md5),
                  "")
            << run.output;
        // File 2 holds Quiz and Sport, both from kDay+2h to kDay+3h, one event on each service.
        EXPECT_EQ(lineStarting(run.output, "file 2 (b.dat.bz2): "),
                  "file 2 (b.dat.bz2): 2 sections, 2 events from 2026-01-01T02:00:00Z to 2026-01-01T03:00:00Z; "
                  "services 0x0001 0x0001 0x0001 (1), 0x0001 0x0001 0x0002 (1)")
            << run.output;
    }
    // Every file was fetched over HTTP where the index is served there.
    EXPECT_NE(server_->requests().find("GET /c.dat.gz "), std::string::npos);
}

// 'status' is the expected exit status of the check; 'asFolder' checks the folder rather than the
// served index.
struct Case {
    const char* name;
    // Builds the faulty feed from a sound one and returns the report line it
    // must give (its start; the rest must follow in 'contains').
    std::function<std::string(Feed&, std::vector<std::string>& contains)> make;
    int status;
    bool asFolder = false;
};

TEST_F(FeedCheckerTest, EachFaultGivesItsLineAndStatus)
{
    const Case cases[] = {
        {"wrong MD5",
         [](Feed& f, std::vector<std::string>&) {
             f.write();
             // The true MD5 is kept before it is overwritten, since the expected line quotes both
             // values.
             const std::string real = f.records[0].md5;
             f.records[0].md5 = feed::md5Hex("something else");
             f.writeIndex(f.indexText());
             return "error: file 1 (a.dat): the MD5 of its unpacked data is " + real + ", the index gives " +
                    f.records[0].md5 + ": a receiver refuses the file";
         },
         1},
        {"a file missing (404)",
         [](Feed& f, std::vector<std::string>& contains) {
             f.write();
             std::filesystem::remove(f.www + "/b.dat.bz2");
             f.writeIndex(f.indexText());
             // The server's port is not known in advance, so the line is matched by its start and
             // the download error is searched for within it.
             contains = {"/b.dat.bz2: download failed: ERROR 404"};
             return std::string("error: file 2 (b.dat.bz2): http://127.0.0.1:");
         },
         1},
        {"a bad CRC",
         [](Feed& f, std::vector<std::string>& contains) {
             f.write();
             std::string bytes = f.sections(0);
             // Flipping the lowest bit of the last byte leaves every length intact and breaks only
             // that section's CRC.
             bytes[bytes.size() - 1] ^= 0x01;  // the last section's CRC
             f.writeRaw(0, bytes);
             f.writeIndex(f.indexText());
             contains = {"CRC mismatch", "the receiver's EPG cache refuses it"};
             return std::string("error: file 1 (a.dat): section at byte ");
         },
         1},
        {"a truncated section",
         [](Feed& f, std::vector<std::string>& contains) {
             f.write();
             std::string bytes = f.sections(0);
             // Dropping 9 bytes leaves the last section's length field claiming more than the data
             // holds.
             bytes.resize(bytes.size() - 9);
             f.writeRaw(0, bytes);
             f.writeIndex(f.indexText());
             contains = {"runs past the end of the data"};
             return std::string("error: file 1 (a.dat): section at byte ");
         },
         1},
        {"an index span short of the events",
         [](Feed& f, std::vector<std::string>&) {
             f.write();
             // File 2's events end at kDay+3h; with the record's end 1800 s earlier, the index
             // span stops at kDay+2h30.
             f.records[1].end -= 1800;
             f.writeIndex(f.indexText());
             return std::string("error: file 2 (b.dat.bz2): its events run from 2026-01-01T02:00:00Z to "
                                "2026-01-01T03:00:00Z, outside the span the index gives (2026-01-01T02:00:00Z to "
                                "2026-01-01T02:30:00Z): a receiver picks files by that span");
         },
         1},
        {"overlapping events of a service",
         [](Feed& f, std::vector<std::string>&) {
             // Event 9 on service 1 runs kDay+90min to kDay+150min, so it overlaps Weather (event
             // 2, kDay+1h to kDay+2h) by 30 minutes; the expected line names that pair.
             f.files[1].programmes.push_back(programme(1, 9, kDay + 90 * 60, kHour, "Early Quiz"));
             f.write();
             f.writeIndex(f.indexText());
             return std::string("error: service 0x0001 0x0001 0x0001: events 2 (file 1, 2026-01-01T01:00:00Z to 2026-01-01T02:00:00Z) "
                                "and 9 (file 2, 2026-01-01T01:30:00Z to 2026-01-01T02:30:00Z) overlap by 30 minutes");
         },
         1},
        {"a time beyond 2037",
         [](Feed& f, std::vector<std::string>&) {
             // Starts at 2147479200, 4447 s before 2147483647 (2^31-1); three hours later it ends
             // 6353 s beyond that limit.
             f.files[2].programmes = {programme(1, 4, 2147479200, 3 * kHour, "Last Show")};
             f.write();
             f.writeIndex(f.indexText());
             return std::string("error: file 3 (c.dat.gz): event 4 of service 0x0001 0x0001 0x0001 runs from 2038-01-19T02:00:00Z "
                                "to 2038-01-19T05:00:00Z, beyond 2038-01-19T03:14:07Z: a receiver's 32-bit time "
                                "ends there");
         },
         1},
        {"a name leading outside the folder",
         [](Feed& f, std::vector<std::string>&) {
             f.write();
             // What the name reaches exists: it must still not be read.
             std::filesystem::copy_file(f.www + "/b.dat.bz2", f.www + "/../b.dat.bz2");
             // Only the record's Name changes, so the report still refers to the file as b.dat.bz2
             // while quoting the bad name.
             f.writeIndex(replaced(f.indexText(), "<Name>b.dat.bz2<", "<Name>../b.dat.bz2<"));
             return std::string("error: file 2 (b.dat.bz2): the name '../b.dat.bz2' leads outside the index's "
                                "folder ('..'): not fetched");
         },
         1, true},
        {"an address read as an option",
         [](Feed& f, std::vector<std::string>&) {
             f.write();
             // The Name element becomes a URL element whose trimmed text begins with '-'; the
             // report calls the file by its last path part, x.
             f.writeIndex(replaced(f.indexText(), "<Name>c.dat.gz</Name>", "<URL> -O/tmp/x </URL>"));
             return std::string("error: file 3 (x): the address '-O/tmp/x' starts with '-': a receiver hands it to "
                                "wget as an address, which fails");
         },
         1},
        {"a record the reader drops",
         [](Feed& f, std::vector<std::string>&) {
             f.write();
             // The second record's element, misspelt.
             std::string index = f.indexText();
             // Searching again from just past the first <EPGFile> finds the second record; 9 and
             // 10 are the lengths of the opening and closing tags.
             const size_t open = index.find("<EPGFile>", index.find("<EPGFile>") + 1);
             index.replace(open, 9, "<EPGfile>");
             // The closing tag is searched from the changed opening one, so it is the same
             // record's end tag that gets renamed.
             index.replace(index.find("</EPGFile>", open), 10, "</EPGfile>");
             f.writeIndex(index);
             return std::string("error: index: element <EPGfile> inside <EPGFiles> is not <EPGFile>: the receiver "
                                "skips it");
         },
         1},
        {"a record without MD5",
         [](Feed& f, std::vector<std::string>&) {
             f.write();
             // Removes the first record's whole MD5 element, tags included.
             f.writeIndex(replaced(f.indexText(), "<MD5>" + f.records[0].md5 + "</MD5>", ""));
             return std::string("error: file 1 (a.dat): no MD5: a receiver refuses the file");
         },
         1},
        {"a duplicate MD5",
         [](Feed& f, std::vector<std::string>&) {
             f.write();
             // File 3 is still written with its own data; only its index record takes file 1's
             // MD5.
             f.records[2].md5 = f.records[0].md5;
             f.writeIndex(f.indexText());
             return std::string("error: file 3 (c.dat.gz): the same MD5 as file 1: a receiver loads only file 1");
         },
         1},
        {"a bad time",
         [](Feed& f, std::vector<std::string>&) {
             f.write();
             // a.dat ends at kDay+2h, so the first EndTime in the index is that one; month 13
             // makes it unreadable.
             f.writeIndex(replaced(f.indexText(), "<EndTime>2026-01-01T02:00:00Z", "<EndTime>2026-13-01T02:00:00Z"));
             return std::string("error: file 1 (a.dat): EndTime '2026-13-01T02:00:00Z' is not a time a receiver "
                                "reads (it takes -1)");
         },
         1},
        {"packing the reader does not know",
         [](Feed& f, std::vector<std::string>&) {
             f.write();
             // Only the case of the packing name changes.
             f.writeIndex(replaced(f.indexText(), "<Compress>bzip2<", "<Compress>BZIP2<"));
             return std::string("error: file 2 (b.dat.bz2): Compress 'BZIP2' is none of none, bzip2 and gzip: the "
                                "receiver ignores it");
         },
         1},
        {"an index with another root",
         [](Feed& f, std::vector<std::string>&) {
             f.write();
             // Both tags of the root element are renamed, so the XML stays well-formed and only
             // the root's name is wrong.
             std::string index = replaced(f.indexText(), "<Velmora>", "<VelmoraEPG>");
             f.writeIndex(replaced(index, "</Velmora>", "</VelmoraEPG>"));
             return std::string("error: index: the receiver's reader refuses it: [VelmEPG] 'Velmora' section is not "
                                "found, the epg info file is invalid!");
         },
         1},
        {"an index that is not XML",
         [](Feed& f, std::vector<std::string>& contains) {
             f.write();
             f.writeIndex("<html><body>Service Unavailable</body>\n");
             contains = {"a receiver logs \"[VelmEPG] failed to parse epg info file!\""};
             return std::string("error: index: not well-formed XML (line 2: ");
         },
         1},
        {"a title that does not decode in its table",
         [](Feed& f, std::vector<std::string>& contains) {
             f.write();
             // A schedule section (table 0x50) on service 1 carrying one event whose title bytes
             // do not decode cleanly.
             emu::eit::Section s;
             s.tableId = s.lastTableId = 0x50;
             s.originalNetworkId = s.transportStreamId = s.serviceId = 1;
             emu::eit::Event e;
             e.eventId = 1;
             e.startTime = kDay;
             e.duration = 2 * kHour;
             e.descriptors = emu::eit::shortEventDescriptor("chi", "\x13\xd6\xd0\xff\xfe", "");
             s.events.push_back(e);
             // File 1 keeps only service 2's Film, so no sound event of service 1 shares an id or
             // time with event 1 of the added section.
             f.files[0].programmes = {programme(2, 1, kDay, 2 * kHour, "Film")};
             // The added section goes first, ahead of the file's own sections, and writeRaw gives
             // the record these bytes' MD5 and size.
             f.writeRaw(0, emu::eit::writeSection(s) + f.sections(0));
             f.writeIndex(f.indexText());
             contains = {"\xe4\xb8\xad"};  // the first character decodes
             return std::string("error: file 1 (a.dat): the title of event 1 of service 0x0001 0x0001 0x0001 does not decode "
                                "cleanly in GB 2312: ");
         },
         1},
        // What a receiver loads and keeps as meant, but the publisher should look at:
        // warnings, status 0.
        {"a gap in a service",
         [](Feed& f, std::vector<std::string>& contains) {
             // Removing Weather leaves service 1 without events from kDay+1h to kDay+2h: a
             // 60-minute gap between events 1 and 3.
             f.files[0].programmes.erase(f.files[0].programmes.begin() + 1);
             f.write();
             f.writeIndex(f.indexText());
             // Counted, the first few named, as overlaps are.
             contains = {"warning: 1 gap between a service's events: a receiver's guide shows nothing there\n"
                         "  service 0x0001 0x0001 0x0001: a gap of 60 minutes between event 1 (file 1, ends "
                         "2026-01-01T01:00:00Z) and event 3 (file 2, starts 2026-01-01T02:00:00Z)\n"};
             return std::string("warning: 1 gap between a service's events");
         },
         0},
    };
    // Each case starts afresh: the records and every file in www are cleared, along with the copy
    // the '..' case puts outside the folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed_.records.clear();
        for (const auto& entry : std::filesystem::directory_iterator(feed_.www))
            std::filesystem::remove(entry.path());
        std::filesystem::remove(feed_.www + "/../b.dat.bz2");
        feed_.sound();
        std::vector<std::string> contains;
        const std::string start = c.make(feed_, contains);
        // The '..' case checks the folder, its only route to reading a file by a relative name.
        const velmtest::VelmhostRun run = check(c.asFolder ? feed_.www : server_->url("index.xml"));
        EXPECT_EQ(run.status, c.status) << run.output;
        const std::string line = lineStarting(run.output, start);
        EXPECT_NE(line, "") << "no line starting with: " << start << "\n" << run.output;
        for (const std::string& part : contains)
            EXPECT_NE((part.find('\n') == std::string::npos ? line : run.output).find(part), std::string::npos)
                << part << "\n" << run.output;
        const std::string summary = lineStarting(run.output, "summary: ");
        // The summary must begin with this text: find returning 0 means at its start, not just
        // somewhere in the line.
        EXPECT_EQ(summary.find(c.status ? "summary: a receiver would not load everything: "
                                        : "summary: a receiver loads everything: 0 errors, "),
                  0u)
            << run.output;
    }
    // The name that led outside was never read: nothing outside the folder was served or opened.
    EXPECT_EQ(server_->requests().find("GET /../"), std::string::npos);
}

// A capture of a broadcast, the shape a receiver's tuner hands over: per
// service a present/following section pair (table 0x4E) and a schedule section
// (0x50) that gives the same events again with the same content. Event 101 runs
// late: its start moved by 57 s (in both tables), so it overlaps event 102 as
// planned by 57 s. Times from 2026-01-01T18:00:00Z.
struct Capture {
    // Sections in the order the capture file holds them; cases pick them by position (4 is service
    // 1's schedule, 5 service 2's).
    std::vector<emu::eit::Section> sections;

    // Every title gets a short event descriptor in English with a text derived from the title.
    static emu::eit::Event event(uint16_t id, int64_t start, int32_t seconds, const std::string& title,
                                 uint8_t running)
    {
        emu::eit::Event e;
        e.eventId = id;
        e.startTime = start;
        e.duration = seconds;
        e.runningStatus = running;
        e.descriptors = emu::eit::shortEventDescriptor("eng", title, "About " + title + ".");
        return e;
    }
    // Network and transport stream are always 1; the segment's last section number equals the
    // table's.
    static emu::eit::Section section(int sid, uint8_t table, uint8_t number, uint8_t last,
                                     std::vector<emu::eit::Event> events)
    {
        emu::eit::Section s;
        s.tableId = s.lastTableId = table;
        s.originalNetworkId = s.transportStreamId = 1;
        s.serviceId = static_cast<uint16_t>(sid);
        s.sectionNumber = number;
        s.lastSectionNumber = s.segmentLastSectionNumber = last;
        s.events = std::move(events);
        return s;
    }
    Capture()
    {
        // Base time kDay+18h; every capture event is an offset from it.
        const int64_t t = kDay + 18 * kHour;
        // Event 101 starts 57 s late, within both tables, so it runs past event 102's planned
        // start by 57 s.
        const int64_t late = 57;
        // Running status 4 (running) in the present section, 1 (not running) elsewhere:
        // the schedule's copy is the same content all the same.
        sections = {
            section(1, 0x4E, 0, 1, {event(101, t + late, 3600, "News", 4)}),
            section(1, 0x4E, 1, 1, {event(102, t + kHour, 1800, "Weather", 1)}),
            section(2, 0x4E, 0, 1, {event(201, t, 2 * 3600, "Film", 4)}),
            section(2, 0x4E, 1, 1, {event(202, t + 2 * kHour, 3600, "Sport", 1)}),
            section(1, 0x50, 0, 0,
                    {event(101, t + late, 3600, "News", 1), event(102, t + kHour, 1800, "Weather", 1),
                     event(103, t + kHour + 1800, 1800, "Quiz", 1)}),
            section(2, 0x50, 0, 0,
                    {event(201, t, 2 * 3600, "Film", 1), event(202, t + 2 * kHour, 3600, "Sport", 1)}),
        };
    }
    // Concatenates the sections; writeSection returns an empty string on failure, and its error
    // text is thrown.
    std::string bytes() const
    {
        std::string out;
        for (const emu::eit::Section& s : sections) {
            std::string error;
            const std::string one = emu::eit::writeSection(s, &error);
            if (one.empty())
                throw std::runtime_error(error);
            out += one;
        }
        return out;
    }
};

// A null 'edit' or 'corrupt' leaves the capture or its bytes as built.
struct CaptureCase {
    const char* name;
    std::function<void(Capture&)> edit;           // on the events
    std::function<void(std::string&)> corrupt;    // on the data file's bytes
    int status;
    std::vector<std::string> lines;  // line starts the report must hold
};

// The check judges as a receiver's EPG cache loads: what a broadcast gives as
// a matter of course (every event again in the schedule, a start moved by a
// minute) checks clean with warnings; what a receiver loses or misreads is an
// error, exit status 1.
TEST_F(FeedCheckerTest, ABroadcastCaptureChecksAsAReceiverLoadsIt)
{
    const int64_t t = kDay + 18 * kHour;
    // Events 101, 102, 201 and 202 each appear in both tables: 4 present/following plus 5 schedule
    // events give the 9 loaded events of the summary.
    const CaptureCase cases[] = {
        {"the capture as broadcast", nullptr, nullptr, 0,
         {"4 events repeated across the present/following and schedule tables with the same content (as broadcasts "
          "do): a receiver keeps one of each",
          "warning: 1 overlap of up to 5 minutes between a service's events (a start that moved, as when a "
          "programme runs late): a receiver loads both and shows the later one from its start",
          "  service 0x0001 0x0001 0x0001: events 101 (file 1, 2026-01-01T18:00:57Z to 2026-01-01T19:00:57Z) and 102 (file 1, "
          "2026-01-01T19:00:00Z to 2026-01-01T19:30:00Z) overlap by 57 seconds",
          // The capture's day is long past.
          "warning: reach: every event ended by 2026-01-01T21:00:00Z, ",
          "summary: a receiver loads everything: 0 errors, 2 warnings; 1 of 1 files load, with 9 events of 2 "
          "services"}},
        {"a section whose length runs past the data", nullptr,
         [](std::string& bytes) {
             // The last section (service 2's schedule) claims 256 bytes more than it has.
             const size_t last = bytes.size() - emu::eit::writeSection(Capture().sections.back()).size();
             // Byte 1 of a section holds the top four bits of its 12-bit length, so adding 1 there
             // adds 256 to the length the section claims.
             bytes[last + 1] = static_cast<char>(static_cast<uint8_t>(bytes[last + 1]) + 1);
         },
         1,
         {"error: file 1 (capture.dat): section at byte ", "summary: a receiver would not load everything: 1 error, "}},
        {"a present section with a bad CRC", nullptr, [](std::string& bytes) { bytes[bytes.find("News") + 1] ^= 1; },
         1, {"error: file 1 (capture.dat): section at byte 0: CRC mismatch"}},
        {"an overlap beyond the moved start's bound",
         [t](Capture& c) {
             // Event 103 planned six minutes before 102 ends.
             c.sections[4].events[2].startTime = t + kHour + 1800 - 360;
         },
         nullptr, 1,
         {"error: service 0x0001 0x0001 0x0001: events 102 (file 1, 2026-01-01T19:00:00Z to 2026-01-01T19:30:00Z) and 103 (file 1, "
          "2026-01-01T19:24:00Z to 2026-01-01T19:54:00Z) overlap by 6 minutes: a receiver shows event 103 from its "
          "start"}},
        {"an event that replaces another at its start",
         [t](Capture& c) { c.sections[5].events.push_back(Capture::event(204, t + 2 * kHour, 600, "Extra", 1)); },
         nullptr, 1,
         {"error: service 0x0001 0x0001 0x0002: events 202 (file 1, 2026-01-01T20:00:00Z to 2026-01-01T21:00:00Z) and 204 (file 1, "
          "2026-01-01T20:00:00Z to 2026-01-01T20:10:00Z) start at once: a receiver keeps only event 204"}},
    };
    // Clears www for every case, since each writes capture.dat and the index anew.
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(feed_.www))
            std::filesystem::remove(entry.path());
        Capture capture;
        if (c.edit)
            c.edit(capture);
        std::string bytes = capture.bytes();
        if (c.corrupt)
            c.corrupt(bytes);
        feed::Record r;
        r.name = "capture.dat";
        r.md5 = feed::md5Hex(bytes);
        r.size = static_cast<long>(bytes.size());
        // The span from t to t+3h covers every event, the latest being Sport, which ends at t+3h.
        r.start = t;
        r.end = t + 3 * kHour;
        writeTextFile(feed_.www + "/capture.dat", bytes);
        // One record and no address prefix, so the index names capture.dat beside it on the
        // server.
        feed_.writeIndex(feed::indexDocument({r}));

        const velmtest::VelmhostRun run = check(server_->url("index.xml"));
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& start : c.lines)
            EXPECT_NE(lineStarting(run.output, start), "") << "no line starting with: " << start << "\n" << run.output;
        // A repeated event is never a line of its own, in any case.
        EXPECT_EQ(run.output.find("given twice"), std::string::npos) << run.output;
        // A passing case must report no errors at all, not just exit 0.
        if (c.status == 0) {
            EXPECT_EQ(countLines(run.output, "error: "), 0) << run.output;
        }
        EXPECT_EQ(lineStarting(run.output, "summary: ")
                      .find(c.status ? "summary: a receiver would not load everything: "
                                     : "summary: a receiver loads everything: 0 errors, "),
                  0u)
            << run.output;
    }
}

// The check reads the index with the receiver's reader alone: a receiver's
// configuration on the machine plays no part, and nothing starts downloading.
TEST_F(FeedCheckerTest, AReceiverConfigurationOnTheMachinePlaysNoPart)
{
    feed_.sound();
    feed_.write();
    feed_.writeIndex(feed_.indexText());
    // A receiver configuration whose group points at an index the server does not hold; a check
    // that used it would show a request for 'configured'.
    writeTextFile("/etc/VelmEPG.xml", "<VelmoraEPG><EPGInfoURLGroup type=\"sequence\"><EPGInfoURL>" +
                                          server_->url("configured/index.xml") +
                                          "</EPGInfoURL></EPGInfoURLGroup></VelmoraEPG>");
    const velmtest::VelmhostRun run = check(server_->url("index.xml"));
    EXPECT_EQ(run.status, 0) << run.output;
    // The summary found must be the passing one, not merely contain it somewhere.
    EXPECT_EQ(lineStarting(run.output, "summary: a receiver loads everything"), lineStarting(run.output, "summary: "))
        << run.output;
    // Nothing under configured/ was ever requested from the server.
    EXPECT_EQ(server_->requests().find("configured"), std::string::npos) << server_->requests();
}

}  // namespace
