// The language swapper library in a receiver: what it offers the plug-in
// manager, its check box, and the exchange of texts in the provider's events,
// on event objects and through the host's EPG cache.
#include <gtest/gtest.h>

#include <memory>

#include "eit/eit_codec.h"
#include "emu/log.h"
#include "emu/plugin_walk.h"
#include "host/econfig.h"
#include "host/epgcache.h"
#include "host/setup.h"
#include "swapper/swapper_plugin.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"

namespace {

using velmtest::readTextFile;

// The integer configuration key the swapper reads; the check box is expected to write to it, and a
// text value stored under the same name must not switch the swap on.
const char* const kSwapKey = "/velmora/epg/swapqvrepg";

// An event with descriptors laid out as 'layout' says: S a short event
// descriptor, E an extended one, X another kind. Every text differs from every
// other, and lengths differ too.
std::unique_ptr<EITEvent> eventOf(const std::string& layout)
{
    // Each position of 'layout' adds one descriptor at that position. For "SE", index 0 is a short
    // descriptor named "title 0" with text "short text 0", and index 1 is an extended one with
    // text "\x15中文 1**". The i '+' and 2*i '*' padding makes every text's length depend on its
    // position, so a swap with the wrong descriptor shows up as a length change.
    auto ev = std::make_unique<EITEvent>();
    for (size_t i = 0; i < layout.size(); ++i) {
        const std::string n = std::to_string(i);
        if (layout[i] == 'S') {
            auto* d = new ShortEventDescriptor;
            d->language_code = "eng";
            d->event_name = "title " + n + std::string(i, '+');
            d->text = "short text " + n;
            ev->descriptor.push_back(d);
        } else if (layout[i] == 'E') {
            auto* d = new ExtendedEventDescriptor;
            d->language_code = "chi";
            d->items = {{"cast " + n, "someone " + n}};
            d->text = "\x15" "中文 " + n + std::string(2 * i, '*');
            ev->descriptor.push_back(d);
        } else {
            // Any layout character other than S or E gives a descriptor of tag 0x54, which is
            // neither of the two kinds the swapper uses.
            ev->descriptor.push_back(new Descriptor(0x54));
        }
    }
    return ev;
}

// Every text of the event, in descriptor order, for before/after comparisons.
std::vector<std::string> textsOf(const EITEvent& ev)
{
    // Other descriptors go in as "tag N", so a change in their number or place also makes two
    // results differ.
    std::vector<std::string> out;
    for (const Descriptor* d : ev.descriptor) {
        if (auto* s = dynamic_cast<const ShortEventDescriptor*>(d)) {
            out.insert(out.end(), {s->language_code, s->event_name, s->text});
        } else if (auto* e = dynamic_cast<const ExtendedEventDescriptor*>(d)) {
            out.insert(out.end(), {e->language_code, e->text});
            for (auto& [k, v] : e->items)
                out.insert(out.end(), {k, v});
        } else {
            out.push_back("tag " + std::to_string(d->Tag()));
        }
    }
    return out;
}

ShortEventDescriptor* shortAt(EITEvent& ev, int index)
{
    // The index must be within the list and point at a short descriptor; otherwise dynamic_cast
    // gives nullptr, and every caller dereferences the result at once.
    auto it = ev.descriptor.begin();
    std::advance(it, index);
    return dynamic_cast<ShortEventDescriptor*>(*it);
}

ExtendedEventDescriptor* extendedAt(EITEvent& ev, int index)
{
    auto it = ev.descriptor.begin();
    std::advance(it, index);
    return dynamic_cast<ExtendedEventDescriptor*>(*it);
}

// The fixture gives each test a started receiver and its configuration store, which the tests use
// to switch the swapper.
class SwapperTest : public PluginReceiverTest {
protected:
    // The receiver with its configuration store; the EPG plug-in, without a
    // configuration file, stays out of the way.
    void SetUp() override
    {
        // The base set-up has to run before startReceiver, and eConfig::instance is only read
        // after the receiver has started; the ASSERT stops the test if there is no store.
        PluginReceiverTest::SetUp();
        startReceiver();
        config_ = eConfig::instance;
        ASSERT_NE(config_, nullptr);
    }
    eConfig* config_ = nullptr;
};

TEST_F(SwapperTest, OffersMenuInjectionAndEventDecorationToTheManager)
{
    // The capability value 5 holds bits 4 and 1, one for each interface the cases below expect.
    EXPECT_EQ(::plugin.GetPluginName(), "QVR EPG Swapper");
    EXPECT_EQ(::plugin.GetPluginCap(), 5);
    // With two base classes, casting to each gives two different addresses, so the ASSERT makes
    // sure the cases can tell the interfaces apart.
    void* const decorate = static_cast<eVelmEITEventDecoratePlugin*>(&::plugin);
    void* const menu = static_cast<eVelmMenuInjectionPlugin*>(&::plugin);
    ASSERT_NE(decorate, menu);
    // GetInterface takes a mask. Any mask with 4 set gives the decorate interface, even 7, which
    // also has 1 set, so 4 is checked first. A mask with only 1 set (1 or 3) gives the menu
    // interface, and 2 or 0 gives nothing.
    struct Case {
        unsigned bit;
        void* expected;
    } cases[] = {{5, decorate}, {4, decorate}, {7, decorate}, {1, menu}, {3, menu}, {2, nullptr}, {0, nullptr}};
    for (const Case& c : cases)
        EXPECT_EQ(::plugin.GetInterface(c.bit), c.expected) << "bit " << c.bit;

    // Registered as the library was loaded: the host's hook points reach it.
    bool listed = false;
    // The walk's list must hold an entry with this name and capabilities, which shows the plug-in
    // was registered when the library was loaded.
    for (const auto& p : eVelmPluginWalk::list())
        listed |= p.name == "QVR EPG Swapper" && p.caps == 5;
    EXPECT_TRUE(listed);
    std::vector<void*> reached;
    // Each walk must reach the plug-in exactly once through the matching interface. The expected
    // order only follows the order of these two calls.
    eVelmPluginWalk::forEachOf<eVelmEITEventDecoratePlugin>(VELM_CAP_EIT_EVENT_DECORATE,
                                                            [&](eVelmEITEventDecoratePlugin* p) { reached.push_back(p); });
    eVelmPluginWalk::forEachOf<eVelmMenuInjectionPlugin>(VELM_CAP_MENU_INJECTION,
                                                         [&](eVelmMenuInjectionPlugin* p) { reached.push_back(p); });
    EXPECT_EQ(reached, (std::vector<void*>{decorate, menu}));
}

TEST_F(SwapperTest, OnlyTheProvidersEventsChangeAndOnlyWhileTheKeyIsOn)
{
    // The five key states cover a missing key, integer values 0, 1 and 7, and a text value.
    enum KeyState { unset, zero, one, seven, text };
    struct Case {
        const char* name;
        int origin;
        KeyState key;
        bool swapped;
    } cases[] = {
        {"provider, no other bits", 0x0000A045, one, true},
        {"provider on transport stream 0x0010", 0x0010A045, one, true},
        {"provider, all high bits set", static_cast<int>(0xFFFFA045u), one, true},
        {"any non-zero value is on", 0x0001A045, seven, true},
        {"another network", 0x0000A046, one, false},
        {"0xA045 in the high bits only", static_cast<int>(0xA0450001u), one, false},
        {"origin 0", 0, one, false},
        {"key never written", 0x0000A045, unset, false},
        {"key 0", 0x0000A045, zero, false},
        {"a text key of that name", 0x0000A045, text, false},
    };
    // Only the low 16 bits of the origin are compared with 0xA045. For example, 0x0010A045 has
    // 0xA045 in its low bits and is swapped, while 0xA0450001 has 0x0001 there and is left alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is deleted first so that a value written by the previous case does not carry
        // over.
        config_->delKey(kSwapKey);
        if (c.key == zero || c.key == one || c.key == seven)
            config_->setKey(kSwapKey, c.key == zero ? 0 : c.key == one ? 1 : 7);
        else if (c.key == text)
            config_->setKey(kSwapKey, "1");
        auto ev = eventOf("SE");
        // Both strings are copied before the call because the call changes the event in place.
        const std::string title = shortAt(*ev, 0)->event_name, chinese = extendedAt(*ev, 1)->text;
        ::plugin.onInitEITEvent(ev.get(), c.origin);
        EXPECT_EQ(shortAt(*ev, 0)->event_name, c.swapped ? chinese : title);
        EXPECT_EQ(extendedAt(*ev, 1)->text, c.swapped ? title : chinese);
    }
    // No event at all is left alone, too.
    ::plugin.onInitEITEvent(nullptr, 0xA045);
}

TEST_F(SwapperTest, TheLastShortAndTheLastExtendedDescriptorTakePart)
{
    // The key is switched on once for every case, so only the layout decides what changes.
    config_->setKey(kSwapKey, 1);
    struct Case {
        const char* layout;
        int shortIndex;  // -1: nothing changes
        int extendedIndex;
    } cases[] = {
        {"SE", 0, 1},       {"ES", 1, 0},     {"SEE", 0, 2}, {"SSE", 1, 2}, {"XSXEX", 1, 3},
        {"SESE", 2, 3},     {"S", -1, -1},    {"SS", -1, -1}, {"EE", -1, -1}, {"XX", -1, -1},
        {"", -1, -1},
    };
    // Only the last short and the last extended descriptor count. In "SESE" these are indices 2
    // and 3, and with only one kind present, or none, nothing changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        auto ev = eventOf(c.layout);
        std::vector<std::string> expected = textsOf(*ev);
        if (c.shortIndex >= 0) {
            // Only these two strings change places.
            auto after = eventOf(c.layout);
            std::swap(shortAt(*after, c.shortIndex)->event_name, extendedAt(*after, c.extendedIndex)->text);
            expected = textsOf(*after);
        }
        ::plugin.onInitEITEvent(ev.get(), 0xA045);
        EXPECT_EQ(textsOf(*ev), expected);
    }
}

TEST_F(SwapperTest, TextsAreExchangedWhole)
{
    config_->setKey(kSwapKey, 1);
    // A 600-character text paired with a one-character title checks that length does not limit the
    // exchange.
    const std::string longText(600, 'x');
    struct Case {
        const char* name;
        std::string title;
        std::string extended;
    } cases[] = {
        {"empty title", "", "\x15" "晚间新闻"},
        {"empty extended text", "Evening News", ""},
        {"both empty", "", ""},
        {"short and long", "A", longText},
        {"selector bytes and zero bytes", std::string("\x13\xcd\xed\x00\xbc\xe4", 6),
         std::string("\x10\x00\x05" "Caf\xe9", 7)},
    };
    // The case built from a pointer and a length keeps its zero bytes, so the swap must move the
    // strings whole and not stop at a zero byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ev = eventOf("SE");
        shortAt(*ev, 0)->event_name = c.title;
        extendedAt(*ev, 1)->text = c.extended;
        ::plugin.onInitEITEvent(ev.get(), 0xA045);
        EXPECT_EQ(shortAt(*ev, 0)->event_name, c.extended);
        EXPECT_EQ(extendedAt(*ev, 1)->text, c.title);
    }
}

TEST_F(SwapperTest, ItsCheckBoxTakesTheNextNumberAndSavesEveryChange)
{
    // The plug-in adds its entry to this window's list.
    eSetupWindow window("Setup", 10, 400);
    // The counter goes in as 4, the plug-in adds one entry and raises it to 5, and the help text's
    // "(5)" shows the entry is numbered with the raised value.
    int counter = 4;
    ::plugin.injectMenu(&window, counter);
    EXPECT_EQ(counter, 5);
    ASSERT_EQ(window.list.count(), 1);
    auto* check = dynamic_cast<eListBoxEntryCheck*>(window.list.entryAt(0));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->getText(), " Swap ENG/CHS epg for QVR");
    EXPECT_EQ(check->getHelpText(), "(5) Swap ENG/CHS epg for QVR");
    EXPECT_EQ(check->getKey(), kSwapKey);
    EXPECT_FALSE(check->isChecked());

    // The store file must not exist before the first select, so the lines found later can only
    // come from the check box.
    const char* const store = "/var/tuxbox/config/enigma/config";
    ASSERT_FALSE(velmtest::fileExists(store));
    // Each select toggles the box and rewrites the store: "=1" after the first select, "=0" after
    // the second, with "i:" marking an integer key.
    check->select();
    EXPECT_NE(readTextFile(store).find("i:/velmora/epg/swapqvrepg=1\n"), std::string::npos);
    check->select();
    EXPECT_NE(readTextFile(store).find("i:/velmora/epg/swapqvrepg=0\n"), std::string::npos);

    // Without a window there is nothing to add to.
    ::plugin.injectMenu(nullptr, counter);
    EXPECT_EQ(counter, 5);
}

// The provider's events as the host loads them from a data file and builds
// them for a lookup: the origin is the host's (transport stream id in the high
// bits, original network id in the low bits).
TEST_F(SwapperTest, TheGuideShowsTheProvidersChineseTitlesWhenSwitchedOn)
{
    // The third service has 0xA045 as its transport stream id but network 0x0001, so it checks
    // that 0xA045 in the high bits of the host's origin does not count.
    struct Service {
        int onid, tsid, sid;
        const char* title;
        const char* chinese;
        bool provider;
    } services[] = {
        {0xA045, 0x0010, 0x0101, "Evening News", "晚间新闻", true},
        {0xA045, 0xFFFF, 0x0102, "Palace Story", "宫廷故事", true},
        {0x0001, 0xA045, 0x0001, "Morning Magazine", "晨间杂志", false},
    };
    std::string file;
    // Each event starts ten minutes before now and runs an hour, so it is running at the time of
    // the lookup.
    const int64_t now = time(nullptr);
    for (const Service& s : services) {
        emu::eit::Section section;
        section.tableId = 0x50;
        section.serviceId = static_cast<uint16_t>(s.sid);
        section.transportStreamId = static_cast<uint16_t>(s.tsid);
        section.originalNetworkId = static_cast<uint16_t>(s.onid);
        emu::eit::Event e;
        e.eventId = 7;
        e.startTime = now - 600;
        e.duration = 3600;
        e.runningStatus = 4;
        // The Chinese text is stored with selector 0x15 in the extended descriptor, matching the
        // layout used in eventOf.
        e.descriptors = emu::eit::shortEventDescriptor("eng", s.title, "") +
                        emu::eit::extendedEventDescriptor(0, 0, "chi", {}, emu::eit::utf8ToText(s.chinese, 0x15));
        section.events.push_back(e);
        std::string error;
        std::string bytes = emu::eit::writeSection(section, &error);
        ASSERT_FALSE(bytes.empty()) << error;
        file += bytes;
    }
    velmtest::writeTextFile("/var/epgtest/epg.dat", file);
    // These keys point the cache at the data file written just above.
    config_->setKey("/extras/epgcachepath", "/var/epgtest");
    config_->setKey("/extras/epgfile", "epg.dat");
    eEPGCache* cache = eEPGCache::getInstance();
    // The start, load and finish messages are sent in this order, and each send must return 0.
    for (int type : {eEPGCache::startLoad, eEPGCache::load, eEPGCache::finishLoad}) {
        eEPGCache::Message msg{type, -1, -1, -1, 0};
        ASSERT_EQ(cache->messages.send(&msg, sizeof msg), 0);
    }
    // The wait fails unless the cache logs all three events of the three services within the time
    // limit.
    ASSERT_GE(emu::waitForLogLine("[host] EPG cache: loaded 3 events of 3 services", 0, 5000), 0);

    struct Shown {
        std::string title, extended;
    };
    auto lookup = [&](const Service& s) {
        // The lambda deletes the event returned here after reading it.
        EITEvent* ev = cache->lookupEvent(eServiceReferenceDVB(0, s.tsid, s.onid, s.sid, 1), 7);
        Shown shown{"(no event)", ""};
        if (ev) {
            for (Descriptor* d : ev->descriptor)
                if (auto* sd = dynamic_cast<ShortEventDescriptor*>(d))
                    shown.title = emu::eit::textToUtf8(sd->event_name);
            shown.extended = emu::eit::joinedExtendedText(ev->descriptor);
            delete ev;
        }
        return shown;
    };
    // The cache is loaded once and the key is changed afterwards, so the change in output between
    // the two passes shows the swap happens when an event is looked up, not when it is loaded.
    for (int on : {0, 1}) {
        config_->setKey(kSwapKey, on);
        for (const Service& s : services) {
            SCOPED_TRACE(std::string(s.title) + (on ? ", swapper on" : ", swapper off"));
            const bool swapped = on && s.provider;
            Shown shown = lookup(s);
            EXPECT_EQ(shown.title, swapped ? s.chinese : s.title);
            EXPECT_EQ(shown.extended, swapped ? s.title : s.chinese);
        }
    }
}

}  // namespace
