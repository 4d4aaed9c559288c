// velmfeed check --report: the picture of a feed marks each gap and each overlap
// between a service's events, on that service's row, where it lies in time, and
// nothing where the events follow each other. The SVG is read back with expat.
#include <expat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "tests/support/feed_fixture.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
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

// What the picture draws: its elements with their attributes, in order.
struct Drawing {
    std::vector<std::pair<std::string, Attributes>> elements;
    std::string error;

    std::vector<Attributes> withClass(const std::string& cls) const
    {
        std::vector<Attributes> out;
        for (const auto& [name, attributes] : elements) {
            const auto it = attributes.find("class");
            if (it != attributes.end() && it->second == cls)
                out.push_back(attributes);
        }
        return out;
    }
    const Attributes* byId(const std::string& id) const
    {
        for (const auto& [name, attributes] : elements) {
            const auto it = attributes.find("id");
            if (it != attributes.end() && it->second == id)
                return &attributes;
        }
        return nullptr;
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
            static_cast<Drawing*>(data)->elements.push_back({name, attributes});
        },
        [](void*, const XML_Char*) {});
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
        // the check gives without it.
        const velmtest::VelmhostRun plain = velmtest::runProgram({kVelmfeed, "check", www}, 90);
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
    EXPECT_NE(run.output.find("velmfeed check: cannot write in " + dir + "/missing"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

}  // namespace
