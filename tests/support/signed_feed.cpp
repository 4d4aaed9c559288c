/*
 * Drives the velmfeed program through runProgram to make key pairs and publish editions, and lists
 * the files an edition leaves. publishEdition writes its schedule text beside 'www', as
 * "<www>.schedule", so the served folder holds only what velmfeed writes. Failures of velmfeed
 * throw with its combined output.
 */
#include "tests/support/signed_feed.h"

#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <vector>

#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace velmtest {

std::string makeKeyPair(const std::string& dir, const std::string& name)
{
    const std::string pub = dir + "/" + name + ".pub";
    const auto made = runProgram({VELMFEED_PATH, "keygen", "-p", pub, "-s", dir + "/" + name + ".sec"});
    if (made.status != 0)
        throw std::runtime_error("velmfeed keygen: " + made.output);
    const std::string text = readTextFile(pub);
    // The key is the file's second line: the text after the first newline up to the next one.
    const std::string line = text.substr(text.find('\n') + 1);
    return line.substr(0, line.find('\n'));
}

void publishEdition(const std::string& www, const std::string& title, const std::string& secretKey, int events,
                    const char* validFor)
{
    // Rounded down to the UTC hour. At 10:42:17 the start is 10:00:00, and event i starts i hours
    // later.
    const time_t start = (time(nullptr) / 3600) * 3600;
    std::string schedule = "service 1 1 1 One\n";
    for (int i = 0; i < events; ++i) {
        char when[32];
        struct tm utc;
        const time_t t = start + i * 3600;
        gmtime_r(&t, &utc);
        strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
        schedule += "event 1 1 1 " + std::string(when) + " 60 " + title + "\n";
    }
    const std::string file = www + ".schedule";
    writeTextFile(file, schedule);
    std::vector<std::string> args = {VELMFEED_PATH, "--quiet", "--schedule", file, "--out", www};
    // Without a secret key neither --sign-key nor --valid-for is passed, so 'validFor' then has no
    // effect.
    if (!secretKey.empty())
        for (const std::string& a : {std::string("--sign-key"), secretKey, std::string("--valid-for"),
                                     std::string(validFor)})
            args.push_back(a);
    const auto run = runProgram(args, 30);
    if (run.status != 0)
        throw std::runtime_error("velmfeed: " + run.output);
}

std::vector<std::string> dataFilesOf(const std::string& www)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(www))
        if (entry.path().filename().string().rfind("index.xml", 0) != 0)
            names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace velmtest
