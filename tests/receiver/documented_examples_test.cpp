// The examples a publisher copies from README, its manuals in docs/ and the man
// pages run as written: every ```sh block of README and the manuals, one after
// the other in one shell as a reader would type them, from a copy of the top of
// the sources after the demo (velmfeed in build/, examples/ beside it); and every
// example of the man pages' EXAMPLES sections, in a publisher's folder holding a
// listing and a capture. A block a document keeps from running says why, in a comment on the
// line before it ("<!-- not run: REASON -->"); every other one runs. Output a
// block shows (its "#    " comment lines under a command) must be what the
// commands print, "..." standing for what differs from run to run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::readTextFile;
using velmtest::writeTextFile;

const std::string kSource = VELM_SOURCE_DIR;

struct Block {
    int line = 0;  // of its first command
    std::string text;
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t eol = text.find('\n', at);
        out.push_back(text.substr(at, eol == std::string::npos ? std::string::npos : eol - at));
        at = eol == std::string::npos ? text.size() : eol + 1;
    }
    return out;
}

bool startsWith(const std::string& s, const std::string& start)
{
    return s.compare(0, start.size(), start) == 0;
}

// A document's ```sh blocks; the reasons of those marked not to run go to 'notRun'.
std::vector<Block> shellBlocks(const std::string& markdown, std::vector<std::string>& notRun)
{
    std::vector<Block> out;
    const std::vector<std::string> lines = linesOf(markdown);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "```sh")
            continue;
        Block b;
        b.line = static_cast<int>(i) + 2;
        size_t end = i + 1;
        for (; end < lines.size() && lines[end] != "```"; ++end)
            b.text += lines[end] + "\n";
        const std::string before = i > 0 ? lines[i - 1] : "";
        if (startsWith(before, "<!-- not run:"))
            notRun.push_back(before);
        else
            out.push_back(b);
        i = end;
    }
    return out;
}

// The commands of a man page source's EXAMPLES section (its .nf/.fi
// blocks), unescaped; a crontab line is no command.
std::vector<Block> manExamples(const std::string& h2m)
{
    std::vector<Block> out;
    const std::vector<std::string> lines = linesOf(h2m);
    bool inExamples = false, inBlock = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (startsWith(l, "["))
            inExamples = l == "[EXAMPLES]";
        else if (inExamples && l == ".nf")
            inBlock = true;
        else if (inExamples && l == ".fi")
            inBlock = false;
        else if (inBlock && !startsWith(l, "  15 * * * * ")) {
            std::string command;
            for (size_t k = 0; k < l.size(); ++k)
                if (!(l[k] == '\\' && k + 1 < l.size() && l[k + 1] == '-'))
                    command += l[k];
            out.push_back({static_cast<int>(i) + 1, command + "\n"});
        }
    }
    return out;
}

// A shell script running 'blocks' in order, each announced by a line naming
// where it stands, "@@ done" at the end; the first failure stops it.
std::string scriptOf(const std::string& file, const std::vector<Block>& blocks)
{
    std::string s = "set -euo pipefail\n";
    for (const Block& b : blocks)
        s += "echo '@@ " + file + ":" + std::to_string(b.line) + "'\n" + b.text;
    return s + "echo '@@ done'\n";
}

// The block that was running when 'output' ended.
std::string lastBlock(const std::string& output)
{
    const size_t at = output.rfind("@@ ");
    return at == std::string::npos ? "(none)" : output.substr(at, output.find('\n', at) - at);
}

// Whether a line of 'output' shows 'shown': holds its pieces between "..."
// in order.
bool shows(const std::string& output, const std::string& shown)
{
    for (const std::string& line : linesOf(output)) {
        size_t at = 0, from = 0;
        bool all = true;
        while (all && from < shown.size()) {
            const size_t dots = std::min(shown.find("...", from), shown.size());
            const size_t found = line.find(shown.substr(from, dots - from), at);
            all = found != std::string::npos;
            at = found + (dots - from);
            from = dots + 3;
        }
        if (all)
            return true;
    }
    return false;
}

// A top of the sources after the demo: velmfeed in build/, examples/.
std::string sourcesAfterDemo(const std::string& dir)
{
    const std::string top = dir + "/sources";
    EXPECT_EQ(system(("mkdir -p '" + top + "/build'").c_str()), 0);
    EXPECT_EQ(symlink(VELMFEED_PATH, (top + "/build/velmfeed").c_str()), 0);
    EXPECT_EQ(symlink((kSource + "/examples").c_str(), (top + "/examples").c_str()), 0);
    return top;
}

TEST(DocumentedExamplesTest, EveryCommandBlockOfReadmeRunsAsWrittenAndShowsWhatItPrints)
{
    const std::string dir = velmtest::freshDir("readme-examples");
    const std::string top = sourcesAfterDemo(dir);
    // README and its manuals, in the order README sends a reader to them.
    const std::vector<std::string> documents = {"README.md",       "docs/velmhost.md", "docs/publishing.md",
                                                "docs/signed-feeds.md", "docs/box.md", "docs/development.md"};
    std::vector<std::string> notRun;
    std::vector<std::vector<Block>> blocks;
    std::string script = "cd '" + top + "'\n";
    size_t count = 0;
    for (const std::string& document : documents) {
        blocks.push_back(shellBlocks(readTextFile(kSource + "/" + document), notRun));
        count += blocks.back().size();
        script += scriptOf(document, blocks.back());
        script.erase(script.rfind("echo '@@ done'\n"));
    }
    ASSERT_GE(count, 5u) << "the publishing examples were not found";
    for (const std::string& reason : notRun)
        EXPECT_TRUE(reason.size() > std::string("<!-- not run:  -->").size() && reason.find("-->") != std::string::npos)
            << "a block kept from running says why: " << reason;
    writeTextFile(dir + "/readme.sh", script + "echo '@@ done'\n");
    const auto run = velmtest::runProgram({"/usr/bin/env", "HOME=" + dir, "bash", dir + "/readme.sh"}, 240);
    ASSERT_EQ(run.status, 0) << "stopped in the block of " << lastBlock(run.output) << "\n" << run.output;
    ASSERT_EQ(lastBlock(run.output), "@@ done") << run.output;
    // What the blocks show of their output.
    for (size_t d = 0; d < documents.size(); ++d) {
        for (const Block& b : blocks[d]) {
            int n = 0;
            for (const std::string& line : linesOf(b.text)) {
                ++n;
                if (!startsWith(line, "#    ") || line == "#    ...")
                    continue;
                const std::string shown = line.substr(5);
                EXPECT_TRUE(shows(run.output, shown)) << documents[d] << ":" << (b.line + n - 1)
                                                      << " shows a line the command does not print: " << shown;
            }
        }
    }
    velmtest::removeTree(dir);
}

TEST(DocumentedExamplesTest, EveryExampleOfTheManPagesRunsAsWritten)
{
    const std::string dir = velmtest::freshDir("man-examples");
    const std::string top = sourcesAfterDemo(dir);
    // A publisher's folder: a listing of tomorrow's programmes and a capture of
    // the transponder.
    const std::string folder = dir + "/publisher";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::string listing = readTextFile(kSource + "/examples/channels-fr.xml");
    char tomorrow[16];
    const time_t t = time(nullptr) + 24 * 3600;
    struct tm utc;
    gmtime_r(&t, &utc);
    strftime(tomorrow, sizeof tomorrow, "%Y%m%d", &utc);
    for (size_t at; (at = listing.find("20261213")) != std::string::npos;)
        listing.replace(at, 8, tomorrow);
    writeTextFile(folder + "/listing.xml", listing);
    writeTextFile(folder + "/capture.ts", readTextFile(kSource + "/examples/capture.ts"));
    // Addresses of the example hosts (which nothing reaches) are answered with
    // the folder the examples publish into, through a proxy: Python's server
    // takes "GET http://epg.example/index.xml" for the path
    // "http:/epg.example/index.xml".
    const std::string proxied = dir + "/proxy";
    ASSERT_EQ(system(("mkdir -p '" + proxied + "/http:/mirror.example'").c_str()), 0);
    ASSERT_EQ(symlink((folder + "/www").c_str(), (proxied + "/http:/epg.example").c_str()), 0);
    ASSERT_EQ(symlink((folder + "/www").c_str(), (proxied + "/http:/mirror.example/epg").c_str()), 0);
    velmtest::HttpServer proxy(proxied);

    std::vector<Block> all;
    std::string script = "cd '" + folder + "'\nexport PATH='" + top + "/build':\"$PATH\"\n";
    for (const char* page : {"velmfeed-channels", "velmfeed", "velmfeed-check"}) {
        const std::vector<Block> examples = manExamples(readTextFile(kSource + "/docs/" + page + ".h2m"));
        EXPECT_GE(examples.size(), 2u) << page;
        script += scriptOf(std::string("docs/") + page + ".h2m", examples);
        script.erase(script.rfind("echo '@@ done'\n"));
    }
    writeTextFile(dir + "/man.sh", script + "echo '@@ done'\n");
    const auto run = velmtest::runProgram({"/usr/bin/env", "HOME=" + dir, "http_proxy=" + proxy.url(""), "bash",
                                           dir + "/man.sh"},
                                          240);
    ASSERT_EQ(run.status, 0) << "stopped in the example of " << lastBlock(run.output) << "\n" << run.output;
    EXPECT_EQ(lastBlock(run.output), "@@ done") << run.output;
    // The addresses were fetched, through the proxy.
    EXPECT_NE(proxy.requests().find("GET http://mirror.example/epg/index.xml"), std::string::npos)
        << proxy.requests();
    velmtest::removeTree(dir);
}

}  // namespace
