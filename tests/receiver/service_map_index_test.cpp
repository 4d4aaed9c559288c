// The service mapper's index and its lock-free publication: the index finds the
// same map as a walk over the maps in file order, and a reload while lookups run
// on other threads hands each lookup one whole configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "epg/plugin/epg_plugin.h"
#include "epg/service_map/service_map_index.h"
#include "host/edvb.h"
#include "host/epgcache.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"

namespace {

using velmtest::writeTextFile;

// The first map in file order whose match() is true, by walking them all.
int firstMatchByWalk(const std::vector<ServiceMap>& maps, const eServiceReferenceDVB& ref)
{
    for (size_t i = 0; i < maps.size(); ++i)
        if (maps[i].match(ref))
            return static_cast<int>(i);
    return -1;
}

class ServiceMapIndexTest : public ReceiverRootTest {
};

// Random map lists over a few ids, so that a service often matches several maps
// under different patterns, with names the transponder list knows (under other
// services too), names it does not, and references with -1 ids or unknown to it.
TEST_F(ServiceMapIndexTest, FindsTheSameMapAsAWalkInFileOrder)
{
    // Services (onid, tsid, sid) for a few of the id combinations; the names
    // repeat, differ in case, and one is a prefix of another.
    const char* const kNames[] = {"Alpha", "alpha", "Alph", "Beta", "Beta Plus", "Gamma"};
    std::mt19937 random(20261212);
    auto pick = [&](unsigned n) { return static_cast<int>(random() % n); };

    std::string list;
    for (int onid = 1; onid <= 2; ++onid)
        for (int tsid = 1; tsid <= 3; ++tsid)
            for (int sid = 1; sid <= 5; ++sid)
                if (pick(4) != 0)  // some combinations are not in the list
                    list += std::to_string(onid) + " " + std::to_string(tsid) + " " + std::to_string(sid) + " " +
                            kNames[pick(6)] + "\n";
    writeTextFile("/var/tuxbox/config/enigma/services", list);
    eDVB dvb;
    ASSERT_EQ(eDVB::instance, &dvb);

    // An id of a map or a reference: mostly one the services use, sometimes one
    // they do not; -1 in a map means any, in a reference it is just a value.
    auto id = [&](int range) { return pick(8) == 0 ? (pick(2) ? 0 : 77) : 1 + pick(static_cast<unsigned>(range)); };
    const char* const kMapNames[] = {"Alpha", "alpha", "Alph", "Beta", "Beta Plus", "Gamma", "Delta", ""};

    int lookups = 0, matched = 0, severalMatch = 0, namedWins = 0, wildcardWins = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<ServiceMap> maps(static_cast<size_t>(pick(trial < 20 ? 4 : 60)));
        for (ServiceMap& m : maps) {
            m.init();
            if (pick(4))
                m.tsid = id(3);
            if (pick(4))
                m.onid = id(2);
            if (pick(4))
                m.sid = id(5);
            if (pick(2))
                m.name = kMapNames[pick(8)];
            m.newsid = pick(100);
        }
        const ServiceMapIndex index(maps);
        const ServiceMapSnapshot snapshot(std::list<ServiceMap>(maps.begin(), maps.end()));
        ASSERT_EQ(snapshot.maps().size(), maps.size());

        for (int r = 0; r < 40; ++r) {
            eServiceReferenceDVB ref(pick(2), pick(10) == 0 ? -1 : id(3), pick(10) == 0 ? -1 : id(2),
                                     pick(10) == 0 ? -1 : id(5), 1);
            const int expected = firstMatchByWalk(maps, ref);
            ASSERT_EQ(index.find(ref), expected)
                << "trial " << trial << ", reference onid " << ref.getOriginalNetworkID() << " tsid "
                << ref.getTransportStreamID() << " sid " << ref.getServiceID() << ", " << maps.size() << " maps";
            const ServiceMap* found = snapshot.find(ref);
            ASSERT_EQ(found, expected < 0 ? nullptr : &snapshot.maps()[static_cast<size_t>(expected)]);

            ++lookups;
            if (expected < 0)
                continue;
            ++matched;
            int matches = 0;
            for (const ServiceMap& m : maps)
                matches += m.match(ref) ? 1 : 0;
            severalMatch += matches > 1;
            const ServiceMap& winner = maps[static_cast<size_t>(expected)];
            namedWins += !winner.name.empty();
            wildcardWins += winner.tsid == -1 && winner.onid == -1 && winner.sid == -1;
        }
    }
    // The draws reach the cases the index must tell apart.
    EXPECT_GT(matched, lookups / 4);
    EXPECT_LT(matched, lookups * 3 / 4);
    EXPECT_GT(severalMatch, matched / 4);
    EXPECT_GT(namedWins, 200);
    EXPECT_GT(wildcardWins, 50);
}

// Every map of configuration k carries k; configuration k has 1 + k % 13 maps.
std::list<ServiceMap> configurationNumber(int k)
{
    std::list<ServiceMap> maps;
    for (int i = 0; i <= k % 13; ++i) {
        ServiceMap m;
        m.init();
        m.sid = 1000 + i;
        m.newsid = k;
        maps.push_back(m);
    }
    return maps;
}

// Readers see whole snapshots, each a published one, never an older one after a
// newer; the publisher frees the old ones while readers run (the sanitizer builds
// see a use after free or a race, should one happen).
TEST(ServiceMapPublicationTest, ReadersSeeWholeSnapshotsInPublicationOrder)
{
    ServiceMapPublication publication;
    publication.publish(new ServiceMapSnapshot(configurationNumber(0)));
    const int kPublications = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0}, backwards{0};
    auto reader = [&] {
        int last = 0;
        while (!stop) {
            ServiceMapPublication::Reader section(publication);
            const ServiceMapSnapshot* s = section.snapshot();
            const int k = s->maps().front().newsid;
            bool whole = static_cast<int>(s->maps().size()) == 1 + k % 13;
            for (const ServiceMap& m : s->maps())
                whole = whole && m.newsid == k;
            torn += !whole;
            backwards += k < last;
            last = k;
            ++reads;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back(reader);
    while (reads < 100)
        std::this_thread::yield();
    for (int k = 1; k <= kPublications; ++k)
        publication.publish(new ServiceMapSnapshot(configurationNumber(k)));
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(reads, 0);
    ServiceMapPublication::Reader section(publication);
    ASSERT_NE(section.snapshot(), nullptr);
    EXPECT_EQ(section.snapshot()->maps().front().newsid, kPublications);
    EXPECT_FALSE(publication.empty());
}

// Through the plug-in: lookups on host threads (the mapper's hook, and
// findServiceMap under the configuration's read lock) while the main thread
// reloads configurations of different sizes many times.
class ServiceMapReloadTest : public PluginReceiverTest {
};

TEST_F(ServiceMapReloadTest, LookupsDuringReloadsSeeOneWholeConfiguration)
{
    writeTextFile("/var/tuxbox/config/enigma/services", "1 1 1 Alpha\n1 1 2 Beta\n1 1 3 Gamma\n");
    writeTextFile("/etc/VelmEPG.xml", validConfig());
    startReceiver();
    eVelmEPGConfig* config = eVelmEPGConfig::getInstance();
    ASSERT_NE(config, nullptr);
    eVelmEPGRemapPlugin& mapper = plugin()->remapPlugin;

    // Configuration k maps Gamma (sid 3) to sid 1 + k % 2, by id or by name,
    // behind k % 40 maps of services that do not exist.
    auto configuration = [](int k) {
        std::list<ServiceMap> maps;
        for (int i = 0; i < k % 40; ++i) {
            ServiceMap m;
            m.init();
            m.sid = 500 + i;
            m.name = i % 3 ? "" : "Nowhere";
            m.newsid = 9;
            maps.push_back(m);
        }
        ServiceMap gamma;
        gamma.init();
        if (k % 3)
            gamma.sid = 3;
        else
            gamma.name = "Gamma";
        gamma.newsid = 1 + k % 2;
        maps.push_back(gamma);
        return maps;
    };

    const eServiceReferenceDVB gammaRef(0, 1, 1, 3, 1);
    config->setServiceMaps(configuration(0));
    std::atomic<bool> stop{false};
    std::atomic<int> hookCalls{0}, finds{0}, wrong{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        timeMap own;
        while (!stop) {
            timeMap* answer = mapper.onGetTimeMap(gammaRef, &own);
            // Redirected each time: the target's (empty) answer, never the host's own.
            wrong += answer == &own;
            ++hookCalls;
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            eVelmEPGConfig::ReadLock lock(*config);
            const ServiceMap* map = mapper.findServiceMap(gammaRef);
            wrong += !map || (map->sid != 3 && map->name != "Gamma") || (map->newsid != 1 && map->newsid != 2);
            lock.unlock();
            ++finds;
            std::this_thread::yield();  // lets the reload take its exclusive lock
        }
    });
    while (hookCalls == 0 || finds == 0)
        std::this_thread::yield();
    for (int k = 1; k <= 400; ++k)
        config->setServiceMaps(configuration(k));
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(hookCalls, 0);
    EXPECT_GT(finds, 0);
    const ServiceMap* last = mapper.findServiceMap(gammaRef);
    ASSERT_NE(last, nullptr);
    const ServiceMap expected = configuration(400).back();
    EXPECT_EQ(last->newsid, expected.newsid) << "the last configuration is in force";
    EXPECT_EQ(last->sid, expected.sid);
    EXPECT_EQ(last->name, expected.name);
    ServiceMapPublication::Reader section(config->serviceMapPublication());
    ASSERT_NE(section.snapshot(), nullptr);
    EXPECT_EQ(last, &section.snapshot()->maps().back()) << "it points into the maps in force";
    EXPECT_EQ(section.snapshot()->maps().size(), config->serviceMaps.size());
}

}  // namespace
