// The receiver tests run inside a private user and mount namespace, so that each
// test can mount a receiver root of its own over /etc, /var and /tmp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emu/receiver_root.h"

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
    }
    return RUN_ALL_TESTS();
}
