// The receiver tests run inside a private user and mount namespace, so that each
// test can mount a receiver root of its own over /etc, /var and /tmp. Before the
// first test the machine's /etc, /var and /tmp are made read-only there: a test
// that writes to a fixed path without its root fails rather than writing to the
// machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "velmhost/receiver_root.h"
#include "tests/support/read_only_machine_folders.h"
#include "tests/support/test_paths.h"

int main(int argc, char** argv)
{
    // gtest takes its own flags out of argv; the program runs again with all of them.
    std::vector<char*> original(argv, argv + argc + 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests)) {
        std::string error;
        if (!emu::enterPrivateNamespace(original.data(), &error)) {
            fprintf(stderr, "receiver_tests: cannot create a private user and mount namespace: %s\n", error.c_str());
            return 1;
        }
        if (!velmtest::makeMachineFoldersReadOnly(velmtest::buildTreeFolders(), &error)) {
            fprintf(stderr, "receiver_tests: cannot protect the machine's folders: %s\n", error.c_str());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
