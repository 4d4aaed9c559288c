// The mirrors of one group compared (velmfeed check with several addresses):
// the same edition whatever the index's bytes (blanks between elements, files
// listed by URL), a mirror left on an older edition, one on another edition
// ending as late or later, and mirrors that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"
#include "tools/check/mirror_compare.h"
#include "tools/publish/feed_builder.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

// Two services, a programme every hour for 'hours' hours from
// 2030-01-01T00:00:00Z; 'variant' retitles the first one.
std::string schedule(int hours, const std::string& variant = "")
{
    std::string s = "service 1 1 1 One\nservice 1 1 2 Two\n";
    for (int h = 0; h < hours; ++h)
        for (int sid = 1; sid <= 2; ++sid)
            s += "event 1 1 " + std::to_string(sid) + " " + feed::utcText(1893456000 + h * 3600) + " 60 Show " +
                 std::to_string(h) + (h == 0 ? variant : "") + "\n";
    return s;
}

void publish(const std::string& dir, const std::string& scheduleText, const std::string& out,
             const std::vector<std::string>& extra = {})
{
    writeTextFile(dir + "/schedule.txt", scheduleText);
    std::vector<std::string> args = {VELMFEED_PATH, "--schedule", dir + "/schedule.txt", "--out", out,
                                     "--hours-per-file", "6"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto run = velmtest::runProgram(args, 30);
    ASSERT_EQ(run.status, 0) << run.output;
}

struct Compared {
    int status;
    std::string text;
};

Compared compare(const std::vector<std::string>& addresses)
{
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    const int status = feed::compareMirrors(addresses, out);
    fclose(out);
    Compared c{status, std::string(buf, size)};
    free(buf);
    return c;
}

class FeedMirrorsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new std::string(velmtest::freshDir("feed-mirrors"));
        const std::string& d = *dir_;
        // The edition of the group: 36 hours, to 2030-01-02T12:00:00Z.
        publish(d, schedule(36), d + "/current");
        // The same files, its index on one line: no blanks between elements.
        publish(d, schedule(36), d + "/spaced");
        std::string spaced;
        for (char c : readTextFile(d + "/spaced/index.xml"))
            if (c != '\n' && c != '\t')
                spaced += c;
        ASSERT_NE(spaced, readTextFile(d + "/spaced/index.xml"));
        writeTextFile(d + "/spaced/index.xml", spaced);
        // The same files listed by URL on another host.
        publish(d, schedule(36), d + "/by-url", {"--url-prefix", "http://mirror.example/epg/"});
        // The edition before: 30 hours.
        publish(d, schedule(30), d + "/older");
        // Another edition of 36 hours, and one of 42.
        publish(d, schedule(36, " (moved)"), d + "/diverged");
        publish(d, schedule(42), d + "/newer");
        writeTextFile(d + "/not-xml.xml", "<Velmora><EPG>");
        writeTextFile(d + "/not-index.xml", "<html><body>Not Found</body></html>");
        current_ = new velmtest::HttpServer(d + "/current");
        older_ = new velmtest::HttpServer(d + "/older");
    }
    static void TearDownTestSuite()
    {
        delete current_;
        delete older_;
        delete dir_;
    }
    static std::string* dir_;
    static velmtest::HttpServer* current_;
    static velmtest::HttpServer* older_;
};

std::string* FeedMirrorsTest::dir_;
velmtest::HttpServer* FeedMirrorsTest::current_;
velmtest::HttpServer* FeedMirrorsTest::older_;

TEST_F(FeedMirrorsTest, MirrorsListingTheSameFilesServeTheSameEdition)
{
    const std::string& d = *dir_;
    const Compared c = compare({current_->url("index.xml"), d + "/spaced", d + "/by-url/index.xml"});
    EXPECT_EQ(c.text, "mirrors: all 3 serve the same edition (ending 2030-01-02 12:00 UTC)\n");
    EXPECT_EQ(c.status, 0);
}

TEST_F(FeedMirrorsTest, EachMirrorOnAnotherEditionOrUnreadableIsNamed)
{
    const std::string& d = *dir_;
    const std::string current = current_->url("index.xml"), older = older_->url("index.xml");
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(velmtest::freeLocalPort()) + "/index.xml";
    const std::string missing = current_->url("epg/index.xml");
    const std::string ends = ", " + current + "'s 2030-01-02 12:00 UTC\n";
    struct Case {
        std::vector<std::string> addresses;
        int status;
        std::string text;
    };
    const Case cases[] = {
        // Lagging and diverged mirrors are warnings: every receiver still loads a guide.
        {{current, older, d + "/diverged", d + "/newer", d + "/spaced"},
         0,
         "warning: mirror " + older + " lags: its edition ends 2030-01-02 06:00 UTC" + ends +  //
             "warning: mirror " + d + "/diverged serves another edition than " + current +
             ", ending as late (2030-01-02 12:00 UTC): the mirrors diverged\n"
             "warning: mirror " + d + "/newer serves another edition than " + current +
             ", a later one: it ends 2030-01-02 18:00 UTC" + ends +
             "mirrors: 2 of 5 serve the edition of " + current + " (ending 2030-01-02 12:00 UTC)\n"},
        // A mirror that cannot be read is an error; the first that can be read leads.
        {{nowhere, missing, older, d + "/broken", d + "/not-xml.xml", d + "/not-index.xml", current},
         1,
         "error: mirror " + nowhere + ": its index: download failed: Connection refused.\n"
         "error: mirror " + missing + ": its index: download failed: ERROR 404: File not found.\n"
         "error: mirror " + d + "/broken: cannot open " + d + "/broken: No such file or directory\n"
         "error: mirror " + d + "/not-xml.xml: its index is not well-formed XML (line 1: no element found): a receiver cannot "
         "read it\n"
         "error: mirror " + d + "/not-index.xml: the receiver's reader refuses its index: "
         "[VelmEPG] 'Velmora' section is not found, the epg info file is invalid!\n"
         "warning: mirror " + current + " serves another edition than " + older +
             ", a later one: it ends 2030-01-02 12:00 UTC, " + older + "'s 2030-01-02 06:00 UTC\n"
             "mirrors: 1 of 7 serve the edition of " + older + " (ending 2030-01-02 06:00 UTC)\n"},
        {{nowhere}, 1,
         "error: mirror " + nowhere + ": its index: download failed: Connection refused.\n"
         "mirrors: none of the 1 can be read\n"},
    };
    for (const Case& c : cases) {
        const Compared got = compare(c.addresses);
        EXPECT_EQ(got.text, c.text) << c.addresses[0];
        EXPECT_EQ(got.status, c.status) << got.text;
    }
}

}  // namespace
