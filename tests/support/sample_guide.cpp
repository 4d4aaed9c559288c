/*
 * Builds a receiver's world from the example schedule and checks program output.
 * publishSampleGuide reads the schedule against the current clock. It then writes one data file
 * and an index naming it into the served folder, and writes the service list and an empty cache
 * folder into the receiver root. configureOneMirror points the root's configuration at that index,
 * and inOrder checks the order of texts in output.
 */
#include "tests/support/sample_guide.h"

#include <ctime>
#include <stdexcept>

#include "tests/support/test_paths.h"
#include "tools/publish/feed_builder.h"
#include "tools/listing/schedule_file.h"

namespace velmtest {

void publishSampleGuide(const std::string& www, const std::string& root)
{
    feed::Schedule schedule;
    std::string error;
    // The schedule is read relative to time(nullptr); on failure 'error' holds the reason, which
    // becomes the exception's text.
    if (!feed::readSchedule(readTextFile(std::string(VELM_TEST_SOURCE_DIR) + "/../examples/guide.schedule"),
                            time(nullptr), schedule, &error))
        throw std::runtime_error(error);
    // writeTextFile makes parent folders, so writing this empty file creates 'www' before
    // writeDataFile writes into it.
    writeTextFile(www + "/.keep", "");
    feed::DataFile file;
    file.name = "guide";
    file.programmes = schedule.programmes;
    feed::Record record;
    // writeDataFile fills 'record', which the index then lists as its only entry.
    if (!feed::writeDataFile(www, file, record, &error))
        throw std::runtime_error(error);
    writeTextFile(www + "/index.xml", feed::indexDocument({record}));
    writeTextFile(root + "/var/tuxbox/config/enigma/services", feed::serviceListText(schedule.services));
    writeTextFile(root + "/var/epgcache/.keep", "");
}

void configureOneMirror(const std::string& root, const std::string& indexUrl)
{
    writeTextFile(root + "/etc/VelmEPG.xml", "<VelmoraEPG><EPGInfoURLGroup><EPGInfoURL>" + indexUrl +
                                                 "</EPGInfoURL></EPGInfoURLGroup>"
                                                 "<EPGCacheFolder>/var/epgcache</EPGCacheFolder></VelmoraEPG>");
}

::testing::AssertionResult inOrder(const std::string& output, const std::vector<std::string>& texts)
{
    // 'at' moves past the end of each match, so matches never overlap and each text is searched
    // only after the last one. For example, {"a","b"} in "ba" finds "a" at 1, sets at to 2, then
    // fails "b" after offset 2. An empty list always succeeds.
    size_t at = 0;
    for (const auto& t : texts) {
        size_t found = output.find(t, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << t << "\" missing after offset " << at << " in:\n"
                                                 << output;
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace velmtest
