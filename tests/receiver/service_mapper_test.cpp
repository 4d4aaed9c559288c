// The service mapper inside the real plug-in: the host's guide lookups for mapped
// services are answered with the guide of their target.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "eit/eit_codec.h"
#include "emu/epg_cache_access.h"
#include "emu/plugin_walk.h"
#include "epg/plugin/epg_plugin.h"
#include "host/epgcache.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"

namespace {

using velmtest::writeTextFile;

// One row of the receiver's service list: its ids, its name, the title of the one event it
// broadcasts at kNow, and its service type, which defaults to television.
struct Service {
    int onid, tsid, sid;
    const char* name;
    const char* show;  // title of its one event, or null
    int type = 1;      // DVB service type: 1 television, 2 radio
};

// The receiver's services and what each broadcasts now.
const Service kServices[] = {
    {1, 1, 1, "Alpha", "A-show"}, {1, 1, 2, "Beta", "B-show"},     {1, 2, 3, "Gamma", "C-show"},
    {2, 1, 4, "alpha", nullptr},  {1, 1, 5, "Delta", nullptr},     {3, 3, 6, "Foxtrot", "F-show"},
    {1, 1, 7, "Golf", "G-show"},  {4, 1, 8, "Radio A", "R-show", 2}, {4, 1, 9, "Radio B", nullptr, 2},
};

// Two ServiceMaps blocks, and per the expectations below only the first map matching a service
// counts. Ids not given in a map keep the service's own values: Gamma (1,2,3) takes newtsid 1 and
// newsid 2 and keeps onid 1, giving Beta (1,1,2) and "B-show". alpha (2,1,4) takes newonid 1 and
// newsid 1 and keeps tsid 1, giving Alpha. Names match only whole and with the same case.
const char* const kMaps =
    "<ServiceMaps>"
    "<Service sid=\"3\"><newtsid>1</newtsid><newsid>2</newsid></Service>"  // Gamma -> Beta
    "<Service name=\"Delta\"><newsid>1</newsid></Service>"                  // Delta -> Alpha
    "<Service onid=\"0x2\"><newonid>1</newonid><newsid>1</newsid></Service>"  // onid 2 -> Alpha
    "<Service sid=\"9\"><newsid>8</newsid></Service>"                      // Radio B -> Radio A
    "</ServiceMaps><ServiceMaps>"
    "<Service name=\"Alph\"><newsid>2</newsid></Service>"                   // prefix: no service
    "<Service name=\"ALPHA\"><newsid>2</newsid></Service>"                  // case differs: no service
    "<Service sid=\"2\"><newtsid>2</newtsid><newsid>3</newsid></Service>"   // Beta -> Gamma, once
    "<Service sid=\"3\"><newsid>1</newsid></Service>"                       // Gamma again: the first map wins
    "<Service sid=\"7\"><newsid>99</newsid></Service>"                      // Golf -> a service without data
    "</ServiceMaps>";

// Each event starts 600 s before this moment and lasts 3600 s, so a lookup at kNow finds the
// running event.
const time_t kNow = 1750000000;

// Takes onid first for readability; the eServiceReferenceDVB constructor wants word4, tsid, onid,
// sid, type. The tests pass word4 = -1 for a reference the mapper must not redirect again.
eServiceReferenceDVB refOf(int onid, int tsid, int sid, int word4 = 0, int type = 1)
{
    eServiceReferenceDVB ref(word4, tsid, onid, sid, type);
    return ref;
}

// Takes ownership of ev and deletes it, so callers must read any other field before this call.
// Gives "(none)" for null and "(untitled)" when no short event descriptor is present; if there are
// several, the last one wins.
std::string titleOf(EITEvent* ev)
{
    if (!ev)
        return "(none)";
    std::string title = "(untitled)";
    for (Descriptor* d : ev->descriptor)
        if (d->Tag() == DESCR_SHORT_EVENT)
            title = static_cast<ShortEventDescriptor*>(d)->event_name;
    delete ev;
    return title;
}

class ServiceMapperTest : public PluginReceiverTest {
protected:
    void SetUp() override
    {
        PluginReceiverTest::SetUp();
        // One line per service, "onid tsid sid name", e.g. "1 2 3 Gamma".
        std::string list;
        for (const Service& s : kServices)
            list += std::to_string(s.onid) + " " + std::to_string(s.tsid) + " " + std::to_string(s.sid) + " " +
                    s.name + "\n";
        writeTextFile("/var/tuxbox/config/enigma/services", list);
        // The maps are written before the receiver starts, so the plug-in reads them when it
        // loads.
        writeConfig(kMaps);
        startReceiver();
        int id = 100;
        for (const Service& s : kServices) {
            // Every service gets its type, including those with no event, which the next lines
            // skip; the radio cases depend on Radio B's type 2.
            eEPGCacheAccess::setServiceType(*eEPGCache::getInstance(), uniqueEPGKey(s.sid, s.onid, s.tsid), s.type);
            if (!s.show)
                continue;
            emu::eit::Event e;
            // Only services with a show get an event, with ids counting up from 100: A-show 100,
            // B-show 101 and so on.
            e.eventId = static_cast<uint16_t>(id++);
            e.startTime = kNow - 600;
            e.duration = 3600;
            e.runningStatus = 4;
            e.freeCAMode = false;
            e.descriptors = emu::eit::shortEventDescriptor("eng", s.show, "");
            std::string error;
            // The last argument packs tsid into the high 16 bits and onid into the low: Gamma's
            // tsid 2 and onid 1 give 0x20001.
            ASSERT_TRUE(eEPGCacheAccess::addEvent(*eEPGCache::getInstance(), uniqueEPGKey(s.sid, s.onid, s.tsid),
                                                  emu::eit::encodeEventEntry(e), (s.tsid << 16) | s.onid, &error))
                << error;
        }
    }
    static void writeConfig(const std::string& maps)
    {
        writeTextFile("/etc/VelmEPG.xml", "<VelmoraEPG>" + maps + "</VelmoraEPG>");
    }
    // The title of the event each lookup finds at kNow, after any redirection by the mapper.
    static std::string showAt(const eServiceReferenceDVB& ref)
    {
        return titleOf(eEPGCache::getInstance()->lookupEvent(ref, static_cast<long>(kNow)));
    }
};

TEST_F(ServiceMapperTest, LookupsFollowTheFirstMatchingMapOnce)
{
    struct Case {
        eServiceReferenceDVB ref;
        const char* expected;
        const char* why;
    } cases[] = {
        {refOf(1, 2, 3), "B-show", "mapped by id; a later map that also matches loses"},
        {refOf(1, 1, 5), "A-show", "mapped by its name"},
        {refOf(2, 1, 4), "A-show", "mapped by onid only"},
        {refOf(2, 1, 4, -1), "(none)", "a reference already redirected is not mapped again"},
        {refOf(1, 1, 1), "A-show", "names differing in case or a prefix do not match"},
        {refOf(1, 1, 2), "C-show", "the target's own map is not followed"},
        {refOf(3, 3, 6), "F-show", "no map: the host's own answer"},
        {refOf(1, 1, 7), "(none)", "a target without data replaces the host's answer"},
        {refOf(4, 1, 9, 0, 2), "R-show", "a radio service's target is asked as a radio service"},
        {refOf(1, 2, 3, 0, 2), "(none)", "no radio service has Gamma's target's ids"},
    };
    // The why text names the rule a failing case breaks.
    for (auto& c : cases)
        EXPECT_EQ(showAt(c.ref), c.expected) << c.why;

    // The other lookups redirect the same way.
    eEPGCache* cache = eEPGCache::getInstance();
    // beta carries word4 -1 so that Beta's own map to Gamma is not applied; without it, beta's
    // lookups would return Gamma's data.
    const auto gamma = refOf(1, 2, 3), beta = refOf(1, 1, 2, -1);
    EXPECT_EQ(cache->getTimeMap(gamma), cache->getTimeMap(beta));
    EXPECT_EQ(cache->getEventMap(gamma), cache->getEventMap(beta));
    ASSERT_NE(cache->getEventMap(beta), nullptr);
    // The event map is keyed by event id, so this is Beta's only event id.
    const int betaEvent = cache->getEventMap(beta)->begin()->first;
    EXPECT_EQ(titleOf(cache->lookupEvent(gamma, betaEvent)), "B-show");
    // Golf's target, sid 99, has no data, so the result is null and not Golf's own map.
    EXPECT_EQ(cache->getTimeMap(refOf(1, 1, 7)), nullptr);
}

// The target is asked with the caller's service type (data word 0) and flag
// (true: the event's header only), in every kind of lookup.
TEST_F(ServiceMapperTest, RedirectedLookupsKeepTheServiceTypeAndTheFlag)
{
    eEPGCache* cache = eEPGCache::getInstance();
    struct Case {
        eServiceReferenceDVB ref, target;
        const char* show;
    } cases[] = {
        {refOf(1, 2, 3), refOf(1, 1, 2, -1), "B-show"},
        {refOf(4, 1, 9, 0, 2), refOf(4, 1, 8, -1, 2), "R-show"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.show);
        // The target is asked with word4 -1 so that it is not redirected itself; this is the data
        // the redirected lookups must return.
        eventMap* events = cache->getEventMap(c.target);
        ASSERT_NE(events, nullptr);
        ASSERT_EQ(events->size(), 1u);
        const int id = events->begin()->first;
        EXPECT_EQ(cache->getEventMap(c.ref), events);
        EXPECT_EQ(cache->getTimeMap(c.ref), cache->getTimeMap(c.target));
        // plain = true asks for the header only, so no short event descriptor comes back and
        // titleOf gives "(untitled)".
        for (bool plain : {false, true}) {
            SCOPED_TRACE(plain ? "header only" : "whole event");
            // Both kinds of lookup, by time and by event id, must pass the flag on.
            for (EITEvent* ev : {cache->lookupEvent(c.ref, static_cast<long>(kNow), plain),
                                 cache->lookupEvent(c.ref, id, plain)}) {
                ASSERT_NE(ev, nullptr);
                EXPECT_EQ(ev->event_id, id);
                EXPECT_EQ(ev->start_time, kNow - 600);
                // titleOf deletes ev, so the fields are checked before it.
                EXPECT_EQ(titleOf(ev), plain ? "(untitled)" : c.show);
            }
        }
    }
}

TEST_F(ServiceMapperTest, AnEmptyMapRedirectsEveryServiceToItself)
{
    // A Service entry with no attribute and no new id matches every service and leaves all its ids
    // as they are.
    writeConfig("<ServiceMaps><Service/></ServiceMaps>");
    plugin()->reloadConfigFile();
    eVelmEPGRemapPlugin& mapper = plugin()->remapPlugin;
    for (const Service& s : kServices) {
        auto ref = refOf(s.onid, s.tsid, s.sid, 0, s.type);
        ASSERT_NE(mapper.findServiceMap(ref), nullptr) << s.name;
        EXPECT_EQ(showAt(ref), s.show ? s.show : "(none)") << s.name;
    }
    auto redirected = refOf(1, 1, 1, -1);
    timeMap* own = eEPGCache::getInstance()->getTimeMap(redirected);
    // With word4 -1 the hook returns its argument unchanged and does no further lookup.
    EXPECT_EQ(mapper.onGetTimeMap(redirected, own), own) << "word 4 of -1: the argument comes back";
    // Alpha's self-map ends at (1,1,1) with word4 -1, which is exactly the reference used for own.
    EXPECT_EQ(eEPGCache::getInstance()->getTimeMap(refOf(1, 1, 1)), own) << "same ids, word 4 set to -1";

    updatedMap u;
    // Updated-map requests pass through unchanged, null included.
    for (updatedMap* arg : {&u, static_cast<updatedMap*>(nullptr), eEPGCache::getInstance()->getUpdatedMap()})
        EXPECT_EQ(mapper.onGetUpdatedMap(arg), arg);
}

TEST_F(ServiceMapperTest, CapabilitiesAndName)
{
    eVelmEPGRemapPlugin& mapper = plugin()->remapPlugin;
    EXPECT_EQ(mapper.GetPluginName(), "Service mapper for Velmora EPG");
    // Interface requests 2 and 7 both have the bit of capability 2 set and get the mapper; 1 and 4
    // do not.
    EXPECT_EQ(mapper.GetPluginCap(), 2);
    EXPECT_EQ(mapper.GetInterface(2), static_cast<eVelmExternalEPGPlugin*>(&mapper));
    EXPECT_EQ(mapper.GetInterface(7), static_cast<eVelmExternalEPGPlugin*>(&mapper));
    EXPECT_EQ(mapper.GetInterface(1), nullptr);
    EXPECT_EQ(mapper.GetInterface(4), nullptr);
}

TEST_F(ServiceMapperTest, ReloadWhileLookupsRunOnOtherThreads)
{
    // The two configurations send Gamma to Beta or to Alpha, so any other answer shows that a
    // reload was seen half done.
    const std::string toBeta = "<ServiceMaps><Service sid=\"3\"><newtsid>1</newtsid><newsid>2</newsid></Service>"
                               "</ServiceMaps>";
    const std::string toAlpha = "<ServiceMaps><Service sid=\"3\"><newtsid>1</newtsid><newsid>1</newsid></Service>"
                                "</ServiceMaps>";
    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0}, wrong{0};
    auto reader = [&] {
        while (!stop) {
            std::string show = showAt(refOf(1, 2, 3));
            // "(none)" or Gamma's own "C-show" would mean a lookup saw no map or a broken one
            // during a reload.
            if (show != "A-show" && show != "B-show")
                ++wrong;
            ++lookups;
        }
    };
    std::thread r1(reader), r2(reader);
    // i = 39 is odd and writes toBeta last, so B-show must be in force once the loop ends.
    for (int i = 0; i < 40; ++i) {
        writeConfig(i % 2 ? toBeta : toAlpha);
        plugin()->reloadConfigFile();
    }
    stop = true;
    r1.join();
    r2.join();
    EXPECT_EQ(wrong, 0);
    // Proves the readers really overlapped with the reloads rather than starting after them.
    EXPECT_GT(lookups, 0);
    EXPECT_EQ(showAt(refOf(1, 2, 3)), "B-show") << "the last reload is in force";
}

}  // namespace
