// Runs velmhost as a child process with a private receiver root and a script.
#ifndef TESTS_SUPPORT_VELMHOST_RUNNER_H
#define TESTS_SUPPORT_VELMHOST_RUNNER_H

#include <string>
#include <vector>

namespace velmtest {

struct VelmhostRun {
    int status = -1;     // exit status; -1 when it had to be killed
    std::string output;  // standard output and standard error
    std::string log;     // the log file
};

// velmhost --root ROOT --plugins <build's plug-ins> --script <script> --log <file>
// plus 'extra'; killed after 'timeoutSeconds'.
VelmhostRun runVelmhost(const std::string& root, const std::string& script,
                        const std::vector<std::string>& extra = {}, int timeoutSeconds = 60);

// The same with the locale variables (LANGUAGE, LANG, LC_ALL, LC_MESSAGES,
// LOCPATH) cleared and then 'env' ("NAME=VALUE" each) set: the receiver's
// language is the test's, not the machine's.
VelmhostRun runVelmhostInLocale(const std::string& root, const std::string& script,
                                const std::vector<std::string>& env, const std::vector<std::string>& extra = {},
                                int timeoutSeconds = 60);

// Runs a program with arguments; its output (stdout and stderr) and exit status.
VelmhostRun runProgram(const std::vector<std::string>& argv, int timeoutSeconds = 60);

}  // namespace velmtest

#endif
