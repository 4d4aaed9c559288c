// Tests that run with a private receiver root of their own: the test process
// lives in a private user and mount namespace (see receiver_test_main.cpp), and
// each test gets fresh /etc (overlaid), /var and /tmp, so that fixed paths such
// as /etc/VelmEPG.xml or /tmp/velmds.socket are the test's alone. The source and
// build trees keep their paths inside the root, wherever they lie.
//
// A root that cannot be set up throws from SetUp rather than failing an
// assertion there: a fixture that derives from these goes on with its own SetUp
// after a fatal failure in the base's (gtest only looks once the outermost SetUp
// has returned) and would write its files with no root mounted. The exception
// ends the whole SetUp; gtest reports it and skips the test.
#ifndef TESTS_SUPPORT_RECEIVER_ROOT_H
#define TESTS_SUPPORT_RECEIVER_ROOT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emu/receiver.h"

class eVelmEPGPlugin;

class ReceiverRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The root folder as seen from outside the mounts.
    const std::string& rootDir() const { return root_; }
    // Where SetUp makes the root: a fresh folder below the test work folder.
    virtual std::string makeRootDir() const;

private:
    std::string root_;
    bool mounted_ = false;
    int cwd_ = -1;  // the working folder before the test
};

// A receiver in this process: host services, the EPG plug-in library (linked into
// the test program) and its init level. Message boxes close at once with their
// default answer and are recorded (emu::shownBoxes()).
class PluginReceiverTest : public ReceiverRootTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the receiver (host services) and runs the init levels: the plug-in
    // object is created.
    void startReceiver();
    // Closes the levels and stops the host services: the plug-in object is deleted.
    void stopReceiver();
    eVelmEPGPlugin* plugin() const;

    static std::string validConfig(const std::string& extra = "");

private:
    std::unique_ptr<emu::Receiver> receiver_;
};

#endif
