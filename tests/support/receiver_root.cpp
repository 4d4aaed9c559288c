#include "tests/support/receiver_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "emu/log.h"
#include "emu/modal.h"
#include "emu/receiver.h"
#include "velmhost/receiver_root.h"
#include "epg/plugin/epg_plugin.h"
#include "tests/support/test_paths.h"

std::string ReceiverRootTest::makeRootDir() const { return velmtest::freshDir("root"); }

void ReceiverRootTest::SetUp()
{
    if (!emu::insidePrivateNamespace())
        throw std::runtime_error("receiver tests must run through receiver_test_main");
    root_ = makeRootDir();
    std::string error;
    if (!emu::mountReceiverRoot(root_, velmtest::buildTreeFolders(), &error))
        throw std::runtime_error("cannot set up the receiver root " + root_ + ": " + error);
    mounted_ = true;
    // Work from the root's /tmp: the folder the test started in may lie under the
    // /tmp or /var the root now hides, and programs started from here resolve
    // their working folder by its path.
    cwd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (chdir("/tmp") != 0)
        throw std::runtime_error(std::string("cannot change to the receiver's /tmp: ") + strerror(errno));
}

void ReceiverRootTest::TearDown()
{
    if (cwd_ >= 0) {
        EXPECT_EQ(fchdir(cwd_), 0);
        close(cwd_);
        cwd_ = -1;
    }
    if (mounted_) {
        std::string error;
        EXPECT_TRUE(emu::unmountReceiverRoot(&error)) << error;
        mounted_ = false;
    }
    if (!root_.empty())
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
