#include "tests/support/receiver_root.h"

#include "emu/log.h"
#include "emu/modal.h"
#include "emu/receiver.h"
#include "emu/receiver_root.h"
#include "epg/epg_plugin.h"
#include "tests/support/test_paths.h"

void ReceiverRootTest::SetUp()
{
    ASSERT_TRUE(emu::insidePrivateNamespace()) << "receiver tests must run through receiver_test_main";
    root_ = velmtest::freshDir("root");
    std::string error;
    ASSERT_TRUE(emu::mountReceiverRoot(root_, &error)) << error;
    mounted_ = true;
}

void ReceiverRootTest::TearDown()
{
    if (mounted_) {
        std::string error;
        EXPECT_TRUE(emu::unmountReceiverRoot(&error)) << error;
        mounted_ = false;
    }
    velmtest::removeTree(root_);
}

void PluginReceiverTest::SetUp()
{
    ReceiverRootTest::SetUp();
    emu::clearLog();
    emu::clearShownBoxes();
}

void PluginReceiverTest::TearDown()
{
    receiver_.reset();
    ReceiverRootTest::TearDown();
}

void PluginReceiverTest::startReceiver()
{
    // Made here, so that what the test wrote into the root (service list,
    // configuration store) is what the receiver reads.
    receiver_ = std::make_unique<emu::Receiver>();
    receiver_->start();
}

void PluginReceiverTest::stopReceiver()
{
    if (receiver_)
        receiver_->shutdown();
}

eVelmEPGPlugin* PluginReceiverTest::plugin() const { return init_evelmepgplugin.getObject(); }

std::string PluginReceiverTest::validConfig(const std::string& extra)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<VelmoraEPG>\n"
           "  <EPGInfoURLGroup type=\"sequence\">\n"
           "    <EPGInfoURL>http://127.0.0.1:9/epg/index.xml</EPGInfoURL>\n"
           "  </EPGInfoURLGroup>\n"
           "  <EPGUpdateInterval>60</EPGUpdateInterval>\n"
           "  <EPGCacheFolder>/var/epgcache/</EPGCacheFolder>\n" +
           extra + "</VelmoraEPG>\n";
}
