// Receiver roots themselves: they work wherever the build tree lies, hide the
// machine's configuration, stop a test whose root cannot be set up, and leave the
// machine's folders read-only when none is mounted. Where the machine's own files
// matter, fresh folders of the test are mounted over /etc, /var and /tmp first and
// stand in for the machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "velmhost/kept_folders.h"
#include "emu/modal.h"
#include "velmhost/receiver_root.h"
#include "epg/plugin/epg_plugin.h"
#include "tests/support/read_only_machine_folders.h"
#include "tests/support/receiver_root.h"
#include "tests/support/test_paths.h"
#include "tests/support/velmhost_runner.h"

namespace {

using velmtest::fileExists;
using velmtest::freshDir;
using velmtest::kMachineFolders;
using velmtest::readTextFile;
using velmtest::writeTextFile;

// A stand-in for the machine's /etc, /var and /tmp: a fresh folder of the test
// for each, mounted over them in the test's namespace, with the build tree kept
// at its path. What a test writes there is what "the machine" holds.
class FakeMachine {
public:
    FakeMachine() : dir_(freshDir("machine"))
    {
        std::string error;
        emu::KeptFolders kept;
        if (!kept.open(velmtest::buildTreeFolders(), kMachineFolders, &error))
            throw std::runtime_error(error);
        // Opened first: the stand-ins lie in the build tree, which may lie below
        // one of the folders they cover.
        std::vector<int> standIns;
        for (const std::string& folder : kMachineFolders) {
            mkdir((dir_ + folder).c_str(), 0755);
            standIns.push_back(open((dir_ + folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        for (size_t i = 0; i < standIns.size(); ++i) {
            const std::string source = "/proc/self/fd/" + std::to_string(standIns[i]);
            const bool ok = mount(source.c_str(), kMachineFolders[i].c_str(), nullptr, MS_BIND, nullptr) == 0;
            close(standIns[i]);
            if (!ok)
                throw std::runtime_error("cannot mount a stand-in over " + kMachineFolders[i]);
            mounted_.push_back(kMachineFolders[i]);
        }
        if (!kept.mountBack(&error))
            throw std::runtime_error(error);
    }
    ~FakeMachine()
    {
        for (auto m = mounted_.rbegin(); m != mounted_.rend(); ++m)
            umount2(m->c_str(), MNT_DETACH);
        velmtest::removeTree(dir_);
    }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    // Where the machine's 'path' is, as seen whatever is mounted.
    std::string file(const std::string& path) const { return dir_ + path; }

private:
    std::string dir_;
    std::vector<std::string> mounted_;
};

// A root mounted for a block; the build tree and 'keep' stay visible in it.
struct MountedRoot {
    explicit MountedRoot(const std::string& dir, const std::vector<std::string>& keep = {})
    {
        auto folders = velmtest::buildTreeFolders();
        folders.insert(folders.end(), keep.begin(), keep.end());
        mounted = emu::mountReceiverRoot(dir, folders, &error);
    }
    ~MountedRoot()
    {
        if (mounted)
            emu::unmountReceiverRoot(&error);
    }
    bool mounted;
    std::string error;
};

// A build tree below /var or /tmp: the root made inside it mounts, the tree
// stays at its path and writable, and what the receiver writes lands in the root.
TEST(ReceiverRootPlacesTest, ARootWorksWhereverItsBuildTreeLies)
{
    // The last holds the separators of the overlay's options.
    for (const std::string tree : {"/var/tmp/build", "/tmp/build", "/var/lib/b,x:y"}) {
        SCOPED_TRACE(tree);
        FakeMachine machine;
        const std::string root = tree + "/tests/work/root";
        writeTextFile(tree + "/velmhost", "program");
        std::filesystem::create_directories(root);
        {
            MountedRoot mounted(root, {tree});
            ASSERT_TRUE(mounted.mounted) << mounted.error;
            EXPECT_EQ(readTextFile(tree + "/velmhost"), "program");
            writeTextFile(tree + "/tests/work/result", "kept");
            for (const char* folder : {"/etc", "/var", "/tmp"})
                writeTextFile(std::string(folder) + "/written", folder);
        }
        EXPECT_EQ(readTextFile(tree + "/tests/work/result"), "kept");
        for (const char* folder : {"/etc", "/var", "/tmp"}) {
            EXPECT_EQ(readTextFile(root + folder + "/written"), folder);
            EXPECT_FALSE(fileExists(machine.file(std::string(folder) + "/written"))) << folder;
        }
    }
}

// The machine's /etc/VelmEPG.xml and /var/etc/VelmEPG.xml never reach a root;
// the root's own copy does, and the machine's files stay as they were.
TEST(ReceiverRootPlacesTest, TheMachinesConfigurationDoesNotShowThrough)
{
    const struct Case {
        bool machineHasOne, rootHasOne;
    } cases[] = {{true, false}, {true, true}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "machine " << c.machineHasOne << ", root " << c.rootHasOne);
        FakeMachine machine;
        writeTextFile("/etc/machine.conf", "the machine's");
        if (c.machineHasOne) {
            writeTextFile("/etc/VelmEPG.xml", "machine etc");
            writeTextFile("/var/etc/VelmEPG.xml", "machine var");
        }
        const std::string root = freshDir("root");
        if (c.rootHasOne)
            writeTextFile(root + "/etc/VelmEPG.xml", "root's");
        // Twice: what hides the machine's copy lasts for the root's next mount.
        for (int time = 0; time < 2; ++time) {
            MountedRoot mounted(root);
            ASSERT_TRUE(mounted.mounted) << mounted.error;
            EXPECT_EQ(fileExists("/etc/VelmEPG.xml"), c.rootHasOne);
            if (c.rootHasOne) {
                EXPECT_EQ(readTextFile("/etc/VelmEPG.xml"), "root's");
            }
            EXPECT_FALSE(fileExists("/var/etc/VelmEPG.xml"));
            EXPECT_EQ(readTextFile("/etc/machine.conf"), "the machine's") << "the rest of /etc shows through";
        }
        if (c.machineHasOne) {
            EXPECT_EQ(readTextFile(machine.file("/etc/VelmEPG.xml")), "machine etc");
            EXPECT_EQ(readTextFile(machine.file("/var/etc/VelmEPG.xml")), "machine var");
        }
        {
            MountedRoot mounted(root);
            ASSERT_TRUE(mounted.mounted) << mounted.error;
            writeTextFile("/etc/VelmEPG.xml", "written in the root");
        }
        EXPECT_EQ(readTextFile(root + "/etc/VelmEPG.xml"), "written in the root");
        if (c.machineHasOne) {
            EXPECT_EQ(readTextFile(machine.file("/etc/VelmEPG.xml")), "machine etc");
        }
    }
}

// The plug-in in a root on a machine that has a configuration of its own starts
// as it does with none at all.
class MachineWithConfigurationTest : public PluginReceiverTest {
protected:
    void SetUp() override
    {
        machine_ = std::make_unique<FakeMachine>();
        writeTextFile("/etc/VelmEPG.xml", validConfig());
        writeTextFile("/var/etc/VelmEPG.xml", validConfig());
        PluginReceiverTest::SetUp();
    }
    void TearDown() override
    {
        PluginReceiverTest::TearDown();
        machine_.reset();
    }

private:
    std::unique_ptr<FakeMachine> machine_;
};

TEST_F(MachineWithConfigurationTest, ThePluginSeesNoConfiguration)
{
    startReceiver();
    ASSERT_NE(plugin(), nullptr);
    std::vector<std::string> texts;
    for (const auto& box : emu::shownBoxes())
        texts.push_back(box.text);
    EXPECT_EQ(texts, std::vector<std::string>{"Failed to load configuration file!"});
    EXPECT_FALSE(plugin()->thread_running());
}

// A fixture as the receiver tests write them: its own SetUp goes on after the
// base's (to write the configuration, say).
class FixtureOnARoot : public PluginReceiverTest {
public:
    explicit FixtureOnARoot(std::string root) : root_(std::move(root)) {}
    void runSetUp() { SetUp(); }
    void runTearDown() { TearDown(); }
    bool ownSetUpRan = false;

protected:
    std::string makeRootDir() const override { return root_; }
    void SetUp() override
    {
        PluginReceiverTest::SetUp();
        ownSetUpRan = true;
    }
    void TestBody() override {}

private:
    std::string root_;
};

TEST(ReceiverRootSetUpTest, ARootThatCannotBeMountedEndsTheWholeSetUp)
{
    const std::string notAFolder = freshDir("setup") + "/file";
    writeTextFile(notAFolder, "");
    FixtureOnARoot fixture(notAFolder);
    EXPECT_THROW(fixture.runSetUp(), std::runtime_error);
    EXPECT_FALSE(fixture.ownSetUpRan) << "the fixture went on with no root mounted";
    fixture.runTearDown();
}

// 'folder' and every mount point at or below it.
std::vector<std::string> mountPointsIn(const std::string& folder)
{
    std::vector<std::string> points = {folder};
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, source, point;
        fields >> id >> parent >> device >> source >> point;
        std::string decoded;  // spaces and the like come as \040
        for (size_t i = 0; i < point.size(); ++i)
            if (point[i] == '\\' && i + 3 < point.size()) {
                decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else
                decoded += point[i];
        if (emu::pathWithin(decoded, folder) && decoded != folder)
            points.push_back(decoded);
    }
    return points;
}

// With no root mounted, the machine's folders and every mount below them refuse
// writes; the build tree takes them.
TEST(MachineFoldersTest, AreReadOnlyWhileNoRootIsMounted)
{
    const auto kept = velmtest::buildTreeFolders();
    auto isKept = [&](const std::string& path) {
        for (const auto& k : kept)
            if (emu::pathWithin(path, k))
                return true;
        return false;
    };
    for (const std::string& folder : kMachineFolders)
        for (const std::string& point : mountPointsIn(folder)) {
            if (isKept(point))
                continue;
            errno = 0;
            EXPECT_NE(access(point.c_str(), W_OK), 0) << point;
            EXPECT_EQ(errno, EROFS) << point;
        }
    for (const auto& k : kept)
        EXPECT_EQ(access(k.c_str(), W_OK), 0) << k;
}

// velmhost with a root it cannot mount says so and stops before it loads anything.
TEST(VelmhostRootTest, StopsWithAMessageWhenTheRootCannotBeMounted)
{
    const std::string dir = freshDir("velmhost-root");
    writeTextFile(dir + "/file", "");
    writeTextFile(dir + "/script", "quit\n");
    const struct Case {
        std::string root;
        std::string message;
    } cases[] = {
        {dir + "/file", "cannot create " + dir + "/file/etc"},
        {"/etc/velm-root", "the receiver root must not lie below /etc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        unlink((dir + "/log").c_str());
        auto run = velmtest::runProgram({VELMHOST_PATH, "--root", c.root, "--plugins", VELM_PLUGIN_DIR, "--script",
                                         dir + "/script", "--log", dir + "/log"});
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("velmhost: cannot set up the receiver root " + c.root + ": " + c.message),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(readTextFile(dir + "/log"), "") << "velmhost went on";
    }
}

}  // namespace
