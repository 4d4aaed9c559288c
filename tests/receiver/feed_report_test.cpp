// velmfeed check --report: the picture of a feed marks each gap and each overlap
// between a service's events, on that service's row, where it lies in time, and
// nothing where the events follow each other; it heads with the feed, the
// check's time and verdict, draws a file a receiver refuses (and the holes it
// leaves) as that file's, gives every listed service a row, every event its
// title and every day its name, in the time zone asked for. The SVG is read
// back with expat.
#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "tests/support/feed_fixture.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/check/feed_checker.h"
#include "tools/publish/feed_builder.h"

namespace {

using velmtest::writeTextFile;

const std::string kVelmfeed = VELM_BUILD_DIR "/velmfeed";
// 2026-01-01T00:00:00Z
const int64_t kDay = 1767225600;
const int64_t kHour = 3600;
const int64_t kMinute = 60;

feed::Programme programme(int sid, uint16_t id, int64_t start, int64_t seconds)
{
    return velmtest::programme(sid, id, start, static_cast<int32_t>(seconds), "Programme " + std::to_string(id));
}

using Attributes = std::map<std::string, std::string>;

bool hasClass(const Attributes& attributes, const std::string& token)
{
    const auto it = attributes.find("class");
    if (it == attributes.end())
        return false;
    std::istringstream words(it->second);
    for (std::string w; words >> w;)
        if (w == token)
            return true;
    return false;
}

// What the picture draws: its elements with their attributes, in order, each
// element's own text and its parent.
struct Drawing {
    std::vector<std::pair<std::string, Attributes>> elements;
    std::vector<std::string> texts;
    std::vector<int> parents;
    std::vector<int> open;  // while parsing
    std::string error;

    std::vector<Attributes> withClass(const std::string& cls) const
    {
        std::vector<Attributes> out;
        for (const auto& [name, attributes] : elements)
            if (hasClass(attributes, cls))
                out.push_back(attributes);
        return out;
    }
    std::vector<size_t> indicesWithClass(const std::string& cls) const
    {
        std::vector<size_t> out;
        for (size_t i = 0; i < elements.size(); ++i)
            if (hasClass(elements[i].second, cls))
                out.push_back(i);
        return out;
    }
    int indexOf(const std::string& id) const
    {
        for (size_t i = 0; i < elements.size(); ++i) {
            const auto it = elements[i].second.find("id");
            if (it != elements[i].second.end() && it->second == id)
                return static_cast<int>(i);
        }
        return -1;
    }
    const Attributes* byId(const std::string& id) const
    {
        const int i = indexOf(id);
        return i < 0 ? nullptr : &elements[i].second;
    }
    // The text of an element and everything in it.
    std::string allText(size_t i) const
    {
        std::string out = texts[i];
        for (size_t j = i + 1; j < elements.size(); ++j)
            for (int p = parents[j]; p >= 0; p = parents[p])
                if (static_cast<size_t>(p) == i) {
                    out += texts[j];
                    break;
                }
        return out;
    }
    // The <title> (tooltip) of an element.
    std::string tooltip(size_t i) const
    {
        for (size_t j = i + 1; j < elements.size(); ++j)
            if (parents[j] == static_cast<int>(i) && elements[j].first == "title")
                return texts[j];
        return "";
    }
};

Drawing parseSvg(const std::string& text)
{
    Drawing drawing;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &drawing);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** atts) {
            Attributes attributes;
            for (int i = 0; atts[i]; i += 2)
                attributes[atts[i]] = atts[i + 1];
            Drawing& d = *static_cast<Drawing*>(data);
            d.parents.push_back(d.open.empty() ? -1 : d.open.back());
            d.open.push_back(static_cast<int>(d.elements.size()));
            d.elements.push_back({name, attributes});
            d.texts.emplace_back();
        },
        [](void* data, const XML_Char*) { static_cast<Drawing*>(data)->open.pop_back(); });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
        Drawing& d = *static_cast<Drawing*>(data);
        if (!d.open.empty())
            d.texts[d.open.back()].append(s, static_cast<size_t>(len));
    });
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK)
        drawing.error = std::string("line ") + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                        XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return drawing;
}

// A mark the picture must draw: on service 1/1/sid, from 'start' to 'end'.
struct Mark {
    int sid;
    int64_t start, end;
};

struct Case {
    const char* name;
    std::vector<feed::DataFile> files;
    size_t events;
    std::vector<Mark> gaps, overlaps;
};

class FeedReportTest : public ReceiverRootTest {};

TEST_F(FeedReportTest, GapsAndOverlapsAreDrawnWhereTheyAre)
{
    const Case cases[] = {
        {"a gap and an overlap in service 2",
         {{"a.dat", feed::none,
           {programme(1, 1, kDay, 2 * kHour), programme(2, 1, kDay, kHour), programme(2, 2, kDay + kHour, kHour)}},
          {"b.dat", feed::gzip,
           {programme(1, 2, kDay + 2 * kHour, 2 * kHour),
            // 02:00 to 02:30 is empty; 03:15 to 03:30 has two programmes.
            programme(2, 3, kDay + 2 * kHour + 30 * kMinute, kHour),
            programme(2, 4, kDay + 3 * kHour + 15 * kMinute, 45 * kMinute)}}},
         6,
         {{2, kDay + 2 * kHour, kDay + 2 * kHour + 30 * kMinute}},
         {{2, kDay + 3 * kHour + 15 * kMinute, kDay + 3 * kHour + 30 * kMinute}}},
        {"events that follow each other",
         {{"a.dat", feed::none,
           {programme(1, 1, kDay, 2 * kHour), programme(2, 1, kDay, kHour), programme(2, 2, kDay + kHour, kHour)}},
          {"b.dat", feed::bzip2,
           {programme(1, 2, kDay + 2 * kHour, 2 * kHour), programme(2, 3, kDay + 2 * kHour, 2 * kHour)}}},
         5,
         {},
         {}},
        {"the same event in two files",
         {{"a.dat", feed::none, {programme(2, 1, kDay, kHour), programme(2, 2, kDay + kHour, kHour)}},
          {"b.dat", feed::gzip, {programme(2, 2, kDay + kHour, kHour), programme(2, 3, kDay + 2 * kHour, kHour)}},
          {"c.dat", feed::none, {programme(1, 1, kDay, 3 * kHour)}}},
         5,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = velmtest::freshDir("feedreport");
        const std::string www = dir + "/www";
        std::filesystem::create_directories(www);
        std::filesystem::create_directories(dir + "/out");
        std::vector<feed::Record> records;
        for (const feed::DataFile& f : c.files) {
            feed::Record r;
            std::string error;
            ASSERT_TRUE(feed::writeDataFile(www, f, r, &error)) << error;
            records.push_back(r);
        }
        writeTextFile(www + "/index.xml", feed::indexDocument(records));
        writeTextFile(dir + "/services", "# a receiver's service list\n0x0001 0x0001 0x0002 Velmora <Two> & Co\n");
        const std::string svgPath = dir + "/out/coverage.svg";

        // The option may come before or after the feed; the report is the one
        // the check gives without it (with the same service list, which names
        // services in its messages).
        const velmtest::VelmhostRun plain =
            velmtest::runProgram({kVelmfeed, "check", www, "--services", dir + "/services"}, 90);
        const velmtest::VelmhostRun run = velmtest::runProgram(
            {kVelmfeed, "check", "--report", svgPath, www, "--services", dir + "/services"}, 90);
        EXPECT_EQ(run.status, plain.status) << run.output;
        EXPECT_EQ(run.output, plain.output);
        const std::vector<std::string> written = [&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(dir + "/out"))
                names.push_back(entry.path().filename().string());
            return names;
        }();
        EXPECT_EQ(written, std::vector<std::string>{"coverage.svg"});

        Drawing drawing = parseSvg(velmtest::readTextFile(svgPath));
        ASSERT_EQ(drawing.error, "");
        ASSERT_FALSE(drawing.elements.empty());
        EXPECT_EQ(drawing.elements[0].first, "svg");
        EXPECT_EQ(drawing.elements[0].second["xmlns"], "http://www.w3.org/2000/svg");
        EXPECT_EQ(drawing.elements[0].second["version"], "1.1");
        for (const auto& [name, attributes] : drawing.elements) {
            EXPECT_NE(name, "script");
            for (const auto& [attribute, value] : attributes)
                EXPECT_EQ(attribute.find("href"), std::string::npos) << name << " " << attribute << "=" << value;
        }

        // The time scale the marks are drawn on.
        const Attributes* plot = drawing.byId("plot");
        ASSERT_NE(plot, nullptr);
        const double t0 = std::stod(plot->at("data-start")), t1 = std::stod(plot->at("data-end"));
        const double x0 = std::stod(plot->at("data-x0")), width = std::stod(plot->at("data-width"));
        ASSERT_GT(t1, t0);
        ASSERT_GT(width, 0);
        auto timeAt = [&](double x) { return t0 + (x - x0) * (t1 - t0) / width; };

        // Both rows, the second named from the service list, every event a bar.
        const Attributes* named = drawing.byId("service-1-1-2");
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(named->at("data-name"), "Velmora <Two> & Co");
        ASSERT_NE(drawing.byId("service-1-1-1"), nullptr);
        EXPECT_EQ(drawing.byId("service-1-1-1")->count("data-name"), 0u);
        EXPECT_EQ(drawing.withClass("event").size(), c.events);
        EXPECT_EQ(drawing.withClass("file").size(), c.files.size());

        for (const auto& [cls, expected] : {std::pair<std::string, const std::vector<Mark>*>{"gap", &c.gaps},
                                            {"overlap", &c.overlaps}}) {
            SCOPED_TRACE(cls);
            const std::vector<Attributes> marks = drawing.withClass(cls);
            ASSERT_EQ(marks.size(), expected->size());
            for (size_t i = 0; i < marks.size(); ++i) {
                const Mark& m = (*expected)[i];
                EXPECT_EQ(marks[i].at("data-onid"), "1");
                EXPECT_EQ(marks[i].at("data-tsid"), "1");
                EXPECT_EQ(marks[i].at("data-sid"), std::to_string(m.sid));
                EXPECT_EQ(marks[i].at("data-start"), std::to_string(m.start));
                EXPECT_EQ(marks[i].at("data-end"), std::to_string(m.end));
                const double x = std::stod(marks[i].at("x"));
                EXPECT_NEAR(timeAt(x), static_cast<double>(m.start), 60.0);
                EXPECT_NEAR(timeAt(x + std::stod(marks[i].at("width"))), static_cast<double>(m.end), 60.0);
            }
        }
    }
}

TEST_F(FeedReportTest, AReportThatCannotBeWrittenIsAnErrorAndLeavesNothing)
{
    const std::string dir = velmtest::freshDir("feedreport-unwritable");
    const std::string www = dir + "/www";
    std::filesystem::create_directories(www);
    feed::Record r;
    std::string error;
    ASSERT_TRUE(feed::writeDataFile(www, {"a.dat", feed::none, {programme(1, 1, kDay, kHour)}}, r, &error)) << error;
    writeTextFile(www + "/index.xml", feed::indexDocument({r}));
    const velmtest::VelmhostRun run =
        velmtest::runProgram({kVelmfeed, "check", "--report", dir + "/missing/coverage.svg", www}, 90);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("velmfeed check: cannot write " + dir + "/missing/coverage.svg: No such file or directory"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

// The time scale of a drawing's plot.
struct Scale {
    double t0 = 0, t1 = 1, x0 = 0, width = 1;
    double x(double t) const { return x0 + (t - t0) * width / (t1 - t0); }
};

Scale scaleOf(const Drawing& drawing)
{
    Scale s;
    const Attributes* plot = drawing.byId("plot");
    if (!plot)
        return s;
    s.t0 = std::stod(plot->at("data-start"));
    s.t1 = std::stod(plot->at("data-end"));
    s.x0 = std::stod(plot->at("data-x0"));
    s.width = std::stod(plot->at("data-width"));
    return s;
}

std::string utcDay(int64_t t)
{
    const time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    char buf[16];
    strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// What a check writes, and the picture it fills.
struct CheckRun {
    int status = -1;
    std::string report;
    feed::FeedPicture picture;
};

CheckRun checkInProcess(const std::string& target, int64_t checkedAt)
{
    CheckRun run;
    run.picture.feed = target;
    run.picture.checkedAt = checkedAt;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    run.status = feed::checkFeed(target, out, &run.picture);
    fclose(out);
    run.report.assign(text, size);
    free(text);
    return run;
}

size_t linesStarting(const std::string& report, const std::string& prefix)
{
    size_t n = 0;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

TEST_F(FeedReportTest, APublisherReadsTheVerdictRefusedFilesEmptyServicesTitlesAndLocalDays)
{
    // Two services in three-hour programmes from 2026-01-01 21:00 to
    // 2026-01-05 03:00 UTC. File 2 holds 06:00 to 18:00 of 2026-01-02;
    // service 1 lacks the programme after it (a hole partly in file 2's span,
    // partly not) and service 2 one of 2026-01-04 (a hole upstream).
    const int64_t begin = kDay + 21 * kHour, end = kDay + 4 * 24 * kHour + 3 * kHour;
    const int64_t bFrom = kDay + 30 * kHour, bTo = kDay + 42 * kHour;
    const int64_t missing1 = bTo, missing2 = kDay + 3 * 24 * kHour;
    std::vector<feed::DataFile> files = {{"a.dat", feed::none, {}}, {"b.dat", feed::none, {}},
                                         {"c.dat", feed::gzip, {}}};
    for (int sid = 1; sid <= 2; ++sid) {
        uint16_t id = 0;
        for (int64_t t = begin; t < end; t += 3 * kHour) {
            ++id;
            if ((sid == 1 && t == missing1) || (sid == 2 && t == missing2))
                continue;
            feed::Programme p = programme(sid, id, t, 3 * kHour);
            if (sid == 2 && id == 1)
                p.title = "Fish & <Chips>";
            files[t < bFrom ? 0 : t < bTo ? 1 : 2].programmes.push_back(p);
        }
    }
    const std::string dir = velmtest::freshDir("feedreport-glance");
    const std::string www = dir + "/www";
    std::filesystem::create_directories(www);
    std::vector<feed::Record> records;
    for (const feed::DataFile& f : files) {
        feed::Record r;
        std::string error;
        ASSERT_TRUE(feed::writeDataFile(www, f, r, &error)) << error;
        records.push_back(r);
    }
    writeTextFile(www + "/index.xml", feed::indexDocument(records));
    const int64_t checkedAt = kDay + 48 * kHour + 30 * kMinute;

    // As published, a receiver loads everything: nothing refused.
    {
        const CheckRun good = checkInProcess(www, checkedAt);
        ASSERT_EQ(good.status, 0) << good.report;
        const Drawing drawing = parseSvg(feed::pictureSvg(good.picture));
        ASSERT_EQ(drawing.error, "");
        const Attributes* header = drawing.byId("header");
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->at("data-verdict"), "a receiver loads everything");
        EXPECT_EQ(header->at("data-errors"), "0");
        EXPECT_TRUE(drawing.withClass("refused").empty());
        EXPECT_TRUE(drawing.withClass("refused-file").empty());
    }

    // One byte of file 2 changed: its MD5 no longer matches the index.
    {
        std::string bytes = velmtest::readTextFile(www + "/" + records[1].name);
        ASSERT_GT(bytes.size(), 100u);
        bytes[bytes.size() / 2] ^= 0x20;
        writeTextFile(www + "/" + records[1].name, bytes);
    }
    CheckRun run = checkInProcess(www, checkedAt);
    ASSERT_EQ(run.status, 1) << run.report;
    feed::ServiceNames names;
    ASSERT_TRUE(feed::readServiceNames("1 1 1 One\n1 1 2 \xE4\xB8\xAD\xE6\x96\x87\xE5\x8F\xB0 CCTV\n"
                                       "1 1 9 Nine & Co\n1 0 3 Three\n",
                                       names, nullptr));
    feed::nameServices(run.picture, names);
    // A title with a control character from a feed shows without it.
    std::string belled;
    for (feed::PictureService& service : run.picture.services)
        if (service.sid == 2 && !service.events.empty()) {
            service.events.back().title = "Bell\x07Ring";
            belled = "2/" + std::to_string(service.events.back().id);
        }
    const std::string svg = feed::pictureSvg(run.picture);
    const Drawing drawing = parseSvg(svg);
    ASSERT_EQ(drawing.error, "");
    EXPECT_NE(drawing.elements[0].second.at("font-family").find("Noto Sans CJK SC"), std::string::npos);
    for (const auto& [name, attributes] : drawing.elements) {
        EXPECT_NE(name, "script");
        for (const auto& [attribute, value] : attributes)
            EXPECT_EQ(attribute.find("href"), std::string::npos) << name << " " << attribute << "=" << value;
    }
    const Scale scale = scaleOf(drawing);
    ASSERT_GT(scale.t1, scale.t0);

    // The header: the feed, the check's time and the verdict with the counts
    // the text report gives, on the picture itself.
    const int header = drawing.indexOf("header");
    ASSERT_GE(header, 0);
    const Attributes& h = drawing.elements[header].second;
    const size_t errors = linesStarting(run.report, "error: "), warnings = linesStarting(run.report, "warning: ");
    ASSERT_GT(errors, 0u);
    EXPECT_EQ(h.at("data-errors"), std::to_string(errors));
    EXPECT_EQ(h.at("data-warnings"), std::to_string(warnings));
    EXPECT_EQ(h.at("data-verdict"), "a receiver would not load everything");
    EXPECT_EQ(h.at("data-feed"), www);
    EXPECT_EQ(h.at("data-checked-at"), std::to_string(checkedAt));
    const std::string shown = drawing.allText(header);
    for (const std::string& part : {std::string("a receiver would not load everything"),
                                    std::to_string(errors) + " error" + (errors == 1 ? "" : "s"),
                                    std::to_string(warnings) + " warning" + (warnings == 1 ? "" : "s"),
                                    std::string("2 of 3 files load"),
                                    std::string("checked at Sat 2026-01-03 00:30 UTC"), www})
        EXPECT_NE(shown.find(part), std::string::npos) << part << " in: " << shown;

    // Now: a line at the check's time, the past shaded up to it.
    const Attributes* now = drawing.byId("now");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->at("data-time"), std::to_string(checkedAt));
    EXPECT_NEAR(std::stod(now->at("x1")), scale.x(checkedAt), 0.01);
    const std::vector<Attributes> past = drawing.withClass("past");
    ASSERT_EQ(past.size(), 1u);
    EXPECT_NEAR(std::stod(past[0].at("x")), scale.x0, 0.01);
    EXPECT_NEAR(std::stod(past[0].at("x")) + std::stod(past[0].at("width")), scale.x(checkedAt), 0.01);

    // File 2 refused, with the reason the text report gives first for it.
    std::string reason;
    {
        std::istringstream lines(run.report);
        const std::string prefix = "error: file 2 (" + records[1].name + "): ";
        for (std::string line; std::getline(lines, line) && reason.empty();)
            if (line.compare(0, prefix.size(), prefix) == 0)
                reason = line.substr(prefix.size());
    }
    EXPECT_NE(reason.find("MD5"), std::string::npos) << run.report;
    const int file2 = drawing.indexOf("file-2");
    ASSERT_GE(file2, 0);
    const Attributes& f2 = drawing.elements[file2].second;
    EXPECT_TRUE(hasClass(f2, "refused"));
    EXPECT_EQ(f2.at("data-refusal"), reason);
    EXPECT_NE(drawing.tooltip(file2).find(reason), std::string::npos) << drawing.tooltip(file2);
    for (const std::string id : {"file-1", "file-3"}) {
        ASSERT_NE(drawing.byId(id), nullptr) << id;
        EXPECT_FALSE(hasClass(*drawing.byId(id), "refused")) << id;
    }
    const std::vector<size_t> refusals = drawing.indicesWithClass("refusal");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(drawing.allText(refusals[0]).find("file 2"), std::string::npos);

    // The holes it leaves are its own: service 1's hole is file 2's up to its
    // end, a plain gap after; service 2's hole in file 2 is file 2's, the one
    // on 2026-01-04 a plain gap.
    struct Hole {
        int sid;
        int64_t from, to;
        bool refusedFile;
    };
    const Hole holes[] = {{1, bFrom, bTo, true},
                          {1, bTo, missing1 + 3 * kHour, false},
                          {2, bFrom, bTo, true},
                          {2, missing2, missing2 + 3 * kHour, false}};
    const std::vector<size_t> gaps = drawing.indicesWithClass("gap");
    ASSERT_EQ(gaps.size(), std::size(holes));
    for (size_t i = 0; i < gaps.size(); ++i) {
        const Attributes& g = drawing.elements[gaps[i]].second;
        const Hole& hole = holes[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(g.at("data-sid"), std::to_string(hole.sid));
        EXPECT_EQ(g.at("data-start"), std::to_string(hole.from));
        EXPECT_EQ(g.at("data-end"), std::to_string(hole.to));
        EXPECT_NEAR(std::stod(g.at("x")), scale.x(hole.from), 0.01);
        EXPECT_EQ(hasClass(g, "refused-file"), hole.refusedFile);
        const std::string tip = drawing.tooltip(gaps[i]);
        if (hole.refusedFile) {
            EXPECT_EQ(g.at("data-file"), "2");
            EXPECT_EQ(tip.rfind("no events: file 2 (" + records[1].name + ") refused: " + reason, 0), 0u) << tip;
        } else {
            EXPECT_EQ(g.count("data-file"), 0u);
            EXPECT_EQ(tip.find("refused"), std::string::npos) << tip;
        }
    }

    // A row for every listed service, empty where the feed has no events for
    // it, in order of ids.
    std::vector<std::string> rows;
    for (const auto& [name, attributes] : drawing.elements)
        if (hasClass(attributes, "service"))
            rows.push_back(attributes.at("id") + (hasClass(attributes, "empty") ? " empty" : ""));
    EXPECT_EQ(rows, (std::vector<std::string>{"service-1-0-3 empty", "service-1-1-1", "service-1-1-2",
                                              "service-1-1-9 empty"}));
    ASSERT_NE(drawing.byId("service-1-1-9"), nullptr);
    ASSERT_NE(drawing.byId("service-1-1-2"), nullptr);
    EXPECT_EQ(drawing.byId("service-1-1-9")->at("data-name"), "Nine & Co");
    EXPECT_EQ(drawing.byId("service-1-1-2")->at("data-name"), "\xE4\xB8\xAD\xE6\x96\x87\xE5\x8F\xB0 CCTV");

    // Each event's tooltip: its title, local times and file.
    std::map<std::string, std::string> tips;  // by "sid/id"
    for (size_t i : drawing.indicesWithClass("event"))
        tips[drawing.elements[i].second.at("data-sid") + "/" + drawing.elements[i].second.at("data-id")] =
            drawing.tooltip(i);
    EXPECT_EQ(tips["1/1"], "Programme 1\nThu 2026-01-01 21:00 to Fri 2026-01-02 00:00 UTC\nevent 1, file 1 (" +
                               records[0].name + ")");
    EXPECT_EQ(tips["2/1"].rfind("Fish & <Chips>\n", 0), 0u) << tips["2/1"];
    EXPECT_EQ(tips[belled].rfind("BellRing\n", 0), 0u) << tips[belled];
    EXPECT_NE(tips["1/20"].find("file 3 (" + records[2].name + ")"), std::string::npos) << tips["1/20"];

    // The rows' labels: the name first, the ids after it.
    std::vector<std::string> labels;
    for (size_t i : drawing.indicesWithClass("label"))
        labels.push_back(drawing.allText(i));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Nine & Co  0x0001 0x0001 0x0009"), labels.end())
        << ::testing::PrintToString(labels);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "One  0x0001 0x0001 0x0001"), labels.end())
        << ::testing::PrintToString(labels);
    // Titles drawn on the blocks, each on its event: three hours are some 40
    // units wide here, room for a few letters and "...".
    std::map<std::string, std::string> drawn;  // by "sid/id"
    for (size_t i : drawing.indicesWithClass("title")) {
        const Attributes& a = drawing.elements[i].second;
        drawn[a.at("data-sid") + "/" + a.at("data-id")] = drawing.texts[i];
        const Attributes* block = nullptr;
        for (size_t e : drawing.indicesWithClass("event"))
            if (drawing.elements[e].second.at("data-sid") == a.at("data-sid") &&
                drawing.elements[e].second.at("data-id") == a.at("data-id"))
                block = &drawing.elements[e].second;
        ASSERT_NE(block, nullptr) << drawing.texts[i];
        EXPECT_GE(std::stod(a.at("x")), std::stod(block->at("x")));
        EXPECT_LT(std::stod(a.at("x")), std::stod(block->at("x")) + std::stod(block->at("width")));
    }
    EXPECT_EQ(drawn.size(), tips.size());
    ASSERT_TRUE(drawn.count("2/1"));
    EXPECT_EQ(drawn["2/1"], "Fish ...");
    EXPECT_EQ(drawn["1/1"], "Progr...");
    EXPECT_EQ(drawn[belled].rfind("Bell", 0), 0u) << drawn[belled];

    // The marks in UTC and in zones east and west of it, whole and half hours:
    // every hour mark at a local whole hour, labelled with it; every day named,
    // the first and last too, none cut off at the picture's edges.
    const struct {
        const char* zone;
        int64_t offset;
        const char* firstDay;
        const char* eventTimes;
    } zones[] = {{"", 0, "2026-01-01", "Thu 2026-01-01 21:00 to Fri 2026-01-02 00:00 UTC"},
                 {"Asia/Shanghai", 8 * kHour, "2026-01-02", "Fri 2026-01-02 05:00 to 08:00 CST"},
                 {"Asia/Kolkata", 5 * kHour + 30 * kMinute, "2026-01-02", "Fri 2026-01-02 02:30 to 05:30 IST"},
                 // A first day of an hour, named left of its end; and a last one.
                 {"Europe/Helsinki", 2 * kHour, "2026-01-01", "Thu 2026-01-01 23:00 to Fri 2026-01-02 02:00 EET"},
                 {"Atlantic/South_Georgia", -2 * kHour, "2026-01-01", "Thu 2026-01-01 19:00 to 22:00 -02"}};
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        feed::FeedPicture zoned = run.picture;
        zoned.timeZone = z.zone;
        const Drawing d = parseSvg(feed::pictureSvg(zoned));
        ASSERT_EQ(d.error, "");
        const double width = std::stod(d.elements[0].second.at("width"));
        const std::string zoneName = *z.zone ? z.zone : "UTC";
        ASSERT_NE(d.byId("axis"), nullptr);
        ASSERT_GE(d.indexOf("zone"), 0);
        EXPECT_EQ(d.byId("axis")->at("data-time-zone"), zoneName);
        EXPECT_NE(d.allText(d.indexOf("zone")).find(zoneName), std::string::npos);
        size_t hours = 0;
        for (size_t i : d.indicesWithClass("hour")) {
            const int64_t t = std::stoll(d.elements[i].second.at("data-time"));
            EXPECT_EQ((t + z.offset) % kHour, 0) << t;
            EXPECT_EQ(std::stoi(d.texts[i]), (t + z.offset) / kHour % 24) << t;
            ++hours;
        }
        EXPECT_GT(hours, 20u);
        for (size_t i : d.indicesWithClass("tick-day"))
            EXPECT_EQ((std::stoll(d.elements[i].second.at("data-time")) + z.offset) % (24 * kHour), 0);
        std::vector<std::string> days, expectedDays;
        for (int64_t t = begin + z.offset; utcDay(t) <= utcDay(end - 1 + z.offset); t += 24 * kHour)
            expectedDays.push_back(utcDay(t));
        ASSERT_EQ(expectedDays.front(), z.firstDay);
        for (size_t i : d.indicesWithClass("day")) {
            const Attributes& a = d.elements[i].second;
            days.push_back(a.at("data-day"));
            const double x = std::stod(a.at("x"));
            const double w = 6.6 * d.texts[i].size();
            const std::string anchor = a.count("text-anchor") ? a.at("text-anchor") : "start";
            const double left = anchor == "end" ? x - w : anchor == "middle" ? x - w / 2 : x;
            EXPECT_GE(left, 0) << a.at("data-day") << " " << d.texts[i];
            EXPECT_LE(left + w, width) << a.at("data-day") << " " << d.texts[i];
        }
        EXPECT_EQ(days, expectedDays);
        const int event = [&] {
            for (size_t i : d.indicesWithClass("event"))
                if (d.elements[i].second.at("data-sid") == "1" && d.elements[i].second.at("data-id") == "1")
                    return static_cast<int>(i);
            return -1;
        }();
        ASSERT_GE(event, 0);
        EXPECT_NE(d.tooltip(event).find(z.eventTimes), std::string::npos) << d.tooltip(event);
    }

    // Across a change of a zone's offset (Paris: 01:00 UTC on 2026-03-29, when
    // 02:00 local becomes 03:00), each hour mark at the local hour it is.
    {
        const int64_t change = 1774746000;  // 2026-03-29T01:00:00Z
        feed::FeedPicture spring;
        spring.timeZone = "Europe/Paris";
        feed::PictureService service;
        service.onid = service.tsid = service.sid = 1;
        for (int64_t t = change - 36 * kHour; t < change + 24 * kHour; t += 6 * kHour)
            service.events.push_back({t, static_cast<int32_t>(6 * kHour), 1, 1, "Spring"});
        spring.services.push_back(service);
        const Drawing d = parseSvg(feed::pictureSvg(spring));
        ASSERT_EQ(d.error, "");
        std::vector<std::string> around;
        for (size_t i : d.indicesWithClass("hour")) {
            const int64_t t = std::stoll(d.elements[i].second.at("data-time"));
            const int64_t local = t + (t < change ? kHour : 2 * kHour);
            EXPECT_EQ(local % kHour, 0) << t;
            EXPECT_EQ(std::stoi(d.texts[i]), local / kHour % 24) << t;
            if (t >= change - 2 * kHour && t <= change + kHour)
                around.push_back(d.texts[i]);
        }
        EXPECT_EQ(around, (std::vector<std::string>{"00", "01", "03", "04"}));
    }

    // A check a few hours after the feed's span widens the span to it; one
    // far from it draws no line and says so.
    for (const int64_t at : {end + 5 * kHour, end + 10 * 24 * kHour}) {
        feed::FeedPicture later = run.picture;
        later.checkedAt = at;
        const Drawing d = parseSvg(feed::pictureSvg(later));
        ASSERT_EQ(d.error, "");
        const bool near = at < end + 24 * kHour;
        EXPECT_EQ(d.byId("now") != nullptr, near) << at;
        EXPECT_EQ(scaleOf(d).t1 >= at, near) << at;
        ASSERT_GE(d.indexOf("header"), 0);
        EXPECT_EQ(d.allText(d.indexOf("header")).find("outside the span drawn") != std::string::npos, !near);
    }
}

}  // namespace
