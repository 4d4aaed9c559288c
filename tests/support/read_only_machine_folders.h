// The receiver tests' second line of defence: inside the test process's private
// namespace the machine's /etc, /var and /tmp are made read-only before any test
// runs, so that a test that writes to a fixed path with no receiver root mounted
// fails instead of changing the machine. Receiver roots are mounted over them as
// before; the build and source trees stay writable at their own paths.
#ifndef TESTS_SUPPORT_READ_ONLY_MACHINE_FOLDERS_H
#define TESTS_SUPPORT_READ_ONLY_MACHINE_FOLDERS_H

#include <string>
#include <vector>

namespace velmtest {

// The folders made read-only.
extern const std::vector<std::string> kMachineFolders;

// Mounts each machine folder over itself, read-only with every mount below it,
// and mounts the folders in 'writable' back over them. Only inside a private
// mount namespace.
bool makeMachineFoldersReadOnly(const std::vector<std::string>& writable, std::string* error);

}  // namespace velmtest

#endif
