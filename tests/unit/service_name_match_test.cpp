// Which service a listed channel is, by name, among look-alikes a satellite
// package carries side by side: time-shifted channels ("+1", "+24"), the same
// programme in HD, regional variants, and brands whose "+" is no time shift.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/listing/service_name_match.h"

namespace {

// Service names as broadcasters send them.
const std::vector<std::string> kServices = {
    "ITV",       "ITV+1",         "ITV HD",      "E4",      "E4 +1",         "Channel 4",  "Channel 4 +1",
    "Film4",     "Film4 +1",      "5 +24",       "ProSieben", "ProSieben MAXX", "Canal+", "Canal+ Sport",
    "Canal+ 1",  "BBC One",       "BBC One Wales", "BBC One HD",
};

std::set<std::string> namesOf(const std::vector<size_t>& services)
{
    std::set<std::string> out;
    for (size_t s : services)
        out.insert(kServices.at(s));
    return out;
}

TEST(ServiceNameMatchTest, TimeShiftsRegionsAndBrandsAmongLookAlikes)
{
    using L = feed::NameLevel;
    const struct {
        const char* listed;
        L level;
        std::set<std::string> services;  // one: proposed; several: ambiguous; none: unmatched
        std::vector<std::string> setAside;
        std::set<std::string> otherShifts;  // told of when unmatched
    } cases[] = {
        // A time shift is matched only by the same shift, however it is written.
        {"ITV +1", L::normalised, {"ITV+1"}, {}, {}},
        {"ITV+1 HD", L::normalised, {"ITV+1"}, {"HD"}, {}},
        {"E4+1", L::normalised, {"E4 +1"}, {}, {}},
        {"E4 + 1", L::normalised, {"E4 +1"}, {}, {}},
        {"E4 +1HD", L::normalised, {"E4 +1"}, {"HD"}, {}},
        {"Channel 4 +1", L::exact, {"Channel 4 +1"}, {}, {}},
        {"Channel 4+1", L::normalised, {"Channel 4 +1"}, {}, {}},
        {"5+24", L::normalised, {"5 +24"}, {}, {}},
        // ... and a main channel never by a shifted one.
        {"e4", L::normalised, {"E4"}, {}, {}},
        {"CHANNEL 4", L::normalised, {"Channel 4"}, {}, {}},
        {"5", L::normalised, {}, {}, {"5 +24"}},
        {"Film4 +2", L::normalised, {}, {}, {"Film4", "Film4 +1"}},
        // One programme in SD and HD: both given, the mark named.
        {"itv", L::normalised, {"ITV", "ITV HD"}, {"HD"}, {}},
        {"ITV", L::exact, {"ITV"}, {}, {}},
        // A "+" that ends a brand is no time shift.
        {"Canal+ HD", L::normalised, {"Canal+"}, {"HD"}, {}},
        {"CANAL+ SPORT", L::normalised, {"Canal+ Sport"}, {}, {}},
        {"Canal+ 1 HD", L::normalised, {"Canal+ 1"}, {"HD"}, {}},
        {"Canal", L::normalised, {}, {}, {}},
        // Channels of one family, and regions, are other channels.
        {"ProSieben", L::exact, {"ProSieben"}, {}, {}},
        {"Pro Sieben", L::normalised, {"ProSieben"}, {}, {}},
        {"ProSieben MAXX HD", L::normalised, {"ProSieben MAXX"}, {"HD"}, {}},
        {"BBC One Wales HD", L::normalised, {"BBC One Wales"}, {"HD"}, {}},
        {"bbc one", L::normalised, {"BBC One", "BBC One HD"}, {"HD"}, {}},
        {"BBC One Scotland", L::normalised, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const feed::NameMatch m = feed::matchServiceName({c.listed}, kServices);
        EXPECT_EQ(namesOf(m.services), c.services) << c.listed;
        if (!c.services.empty()) {
            EXPECT_EQ(m.level, c.level) << c.listed;
            EXPECT_EQ(m.listedName, c.listed);
        }
        EXPECT_EQ(m.setAside, c.setAside) << c.listed;
        EXPECT_EQ(namesOf(m.otherShifts), c.otherShifts) << c.listed;
    }
}

}  // namespace
