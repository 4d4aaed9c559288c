// Fresh folders for tests, below the build tree's test work folder.
#ifndef TESTS_SUPPORT_TEST_PATHS_H
#define TESTS_SUPPORT_TEST_PATHS_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmtest {

// A new empty folder, unique to this process and call.
std::string freshDir(const std::string& label);
// Removes a folder and everything in it.
void removeTree(const std::string& path);
void writeTextFile(const std::string& path, const std::string& text);
std::string readTextFile(const std::string& path);
bool fileExists(const std::string& path);
// How many times 'what' occurs in 'text' (overlapping occurrences too).
size_t occurrences(const std::string& text, const std::string& what);
// A report's first line that starts with 'start', or empty; how many lines do.
std::string lineStarting(const std::string& report, const std::string& start);
int countLines(const std::string& report, const std::string& start);
// The names in a folder, "." and ".." left out; none when it cannot be read.
std::set<std::string> namesIn(const std::string& folder);
// Each file of a folder (its names as namesIn gives them) and its bytes.
std::map<std::string, std::string> folderBytes(const std::string& folder);
// The source and build trees: what the tests read and write outside a receiver
// root, kept at their own paths inside one.
std::vector<std::string> buildTreeFolders();

}  // namespace velmtest

#endif
