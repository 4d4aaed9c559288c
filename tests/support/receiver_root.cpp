#include "tests/support/receiver_root.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A build tree below the machine's /tmp stays where it is inside the root,
    // so that the programs and files the tests use keep their paths.
    const std::string build = VELM_TEST_WORK_DIR;
    std::string keep;
    int keepFd = -1;
    if (build.rfind("/tmp/", 0) == 0) {
        keep = build.substr(0, build.find('/', 5));
        keepFd = open(keep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(keepFd, 0) << keep;
    }
    std::string error;
    ASSERT_TRUE(emu::mountReceiverRoot(root_, &error)) << error;
    mounted_ = true;
    if (keepFd >= 0) {
        mkdir(keep.c_str(), 0755);
        const std::string source = "/proc/self/fd/" + std::to_string(keepFd);
        EXPECT_EQ(mount(source.c_str(), keep.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << keep;
        close(keepFd);
    }
    // Work from the root's /tmp: the test's own folder may lie under the /tmp the
    // receiver root now hides, and programs started from here resolve their
    // working folder by its path.
    cwd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(chdir("/tmp"), 0);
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
