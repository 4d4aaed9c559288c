/*
 * Filesystem and text helpers for tests: folders under VELM_TEST_WORK_DIR, whole-file reads and
 * writes, and line and substring counts over program output. Reads give empty results where writes
 * throw. readTextFile and namesIn return nothing for an unreadable path, while writeTextFile
 * throws when its data cannot be flushed.
 */
#include "tests/support/test_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmtest {

std::string freshDir(const std::string& label)
{
    static std::atomic<int> counter{0};
    std::string base = VELM_TEST_WORK_DIR;
    std::filesystem::create_directories(base);
    // The process id and an ever-growing counter keep names apart across parallel test processes
    // and calls, e.g. "feed-4242-0" then "feed-4242-1". remove_all clears a leftover from an
    // earlier process that had the same id.
    std::string dir = base + "/" + label + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void removeTree(const std::string& path)
{
    // The error_code form swallows failures, a missing path included.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void writeTextFile(const std::string& path, const std::string& text)
{
    // Parent folders are made first, so a path into a new folder can be written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string readTextFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string lineStarting(const std::string& report, const std::string& start)
{
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, start.size(), start) == 0)
            return line;
    return std::string();
}

int countLines(const std::string& report, const std::string& start)
{
    int n = 0;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        n += line.compare(0, start.size(), start) == 0;
    return n;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // An empty 'what' matches at every position: "ab" gives 3, its size plus one.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<std::string> buildTreeFolders() { return {VELM_SOURCE_DIR, VELM_BUILD_DIR}; }

std::map<std::string, std::string> folderBytes(const std::string& folder)
{
    std::map<std::string, std::string> out;
    // Every name namesIn gives is read with readTextFile, sub-folders included.
    for (const std::string& name : namesIn(folder))
        out[name] = readTextFile(folder + "/" + name);
    return out;
}

}  // namespace velmtest
