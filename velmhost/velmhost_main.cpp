// velmhost: a receiver in a terminal. It provides the host services, loads the
// plug-in libraries, runs the init levels and then reads commands from the
// terminal or a script until "quit".
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velmhost/command_loop.h"
#include "emu/log.h"
#include "emu/receiver.h"
#include "velmhost/receiver_clock.h"
#include "velmhost/receiver_root.h"
#include "host/estring.h"

namespace {

// Prints the options to standard error; main calls it for -h and --help (exit 0) and after an
// unknown argument (exit 2).
void usage(const char* argv0)
{
    fprintf(stderr,
            "usage: %s [--root DIR] [--time-scale N] [--plugins DIR] [--script FILE] [--log FILE]\n"
            "  --root DIR        run in a private receiver root: /etc overlaid from DIR/etc,\n"
            "                    /var and /tmp taken from DIR/var and DIR/tmp\n"
            "  --time-scale N    run the receiver's clock N times faster than real time\n"
            "  --plugins DIR     the folder of plug-in libraries (default: plugins beside velmhost)\n"
            "  --script FILE     read commands from FILE instead of the terminal\n"
            "  --log FILE        write the log to FILE instead of standard error\n",
            argv0);
}

// Derives the default from the running executable, so /opt/velm/velmhost gives /opt/velm/plugins;
// if the link cannot be read it falls back to a "plugins" folder relative to the working
// directory.
std::string defaultPluginDir()
{
    char exe[4096];
    // readlink does not write a terminating zero, so the string is built from the returned length
    // n, and the buffer keeps one byte spare.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "plugins";
    std::string path(exe, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/')) + "/plugins";
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root, pluginDir, scriptPath, logPath;
    double timeScale = 1.0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as this option's value by advancing i, so the loop skips it; a
        // missing value ends the program with status 2.
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "velmhost: %s needs a value\n", name);
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--root")
            root = value("--root");
        else if (a == "--time-scale") {
            std::string v = value("--time-scale");
            char* end = nullptr;
            timeScale = strtod(v.c_str(), &end);
            // Trailing text such as "2x" leaves end on the 'x' and is rejected. The negated
            // comparison also rejects 0, negatives and NaN; an empty value parses as 0 and fails
            // here too.
            if (*end || !(timeScale > 0.0)) {
                fprintf(stderr, "velmhost: --time-scale needs a number greater than 0, not '%s'\n", v.c_str());
                return 2;
            }
        } else if (a == "--plugins")
            pluginDir = value("--plugins");
        else if (a == "--script")
            scriptPath = value("--script");
        else if (a == "--log")
            logPath = value("--log");
        else if (a == "-h" || a == "--help") {
            usage(argv[0]);
            return 0;
        } else {
            fprintf(stderr, "velmhost: unknown argument '%s'\n", a.c_str());
            usage(argv[0]);
            return 2;
        }
    }

    if (!root.empty()) {
        std::string error;
        // The namespace is entered first so the opens below still see the outer filesystem;
        // mounting the root afterwards hides it.
        if (!emu::enterPrivateNamespace(argv, &error)) {
            fprintf(stderr,
                    "velmhost: --root needs a private user and mount namespace, which this machine does not "
                    "allow: %s\n",
                    error.c_str());
            return 2;
        }
    }

    // Open what lies outside the receiver root before the root hides it: the
    // locale's data (which LOCPATH may name), the plug-ins, the script, the log.
    setlocale(LC_ALL, "");
    if (pluginDir.empty())
        pluginDir = defaultPluginDir();
    // The O_PATH descriptor keeps the plug-in folder reachable after the root is mounted; it is
    // later used through /proc/self/fd.
    int pluginFd = open(pluginDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (pluginFd < 0) {
        fprintf(stderr, "velmhost: cannot open the plug-in folder %s: %s\n", pluginDir.c_str(), strerror(errno));
        return 2;
    }
    FILE* input = stdin;
    // Without --script, commands come from standard input.
    if (!scriptPath.empty() && !(input = fopen(scriptPath.c_str(), "r"))) {
        fprintf(stderr, "velmhost: cannot read the script %s: %s\n", scriptPath.c_str(), strerror(errno));
        return 2;
    }
    if (!logPath.empty()) {
        // Append mode keeps earlier runs' log lines.
        FILE* log = fopen(logPath.c_str(), "a");
        if (!log) {
            fprintf(stderr, "velmhost: cannot write the log %s: %s\n", logPath.c_str(), strerror(errno));
            return 2;
        }
        emu::setLogSink(log);
    }
    if (!root.empty()) {
        std::string error;
        if (!emu::mountReceiverRoot(root, &error)) {
            fprintf(stderr, "velmhost: cannot set up the receiver root %s: %s\n", root.c_str(), error.c_str());
            return 2;
        }
        // The folder velmhost was started in may lie under the /tmp the root hides.
        if (chdir("/") != 0)
            fprintf(stderr, "velmhost: cannot change to /: %s\n", strerror(errno));
    }

    emu::setTimeScale(timeScale);
    // Interactive only when there is no script and standard input is a terminal; this decides the
    // help hint and is passed to the command loop.
    const bool interactive = scriptPath.empty() && isatty(STDIN_FILENO);

    emu::Receiver receiver;
    eDebug("[host] velmhost starting%s%s, clock x%g", root.empty() ? "" : " in receiver root ", root.c_str(),
           timeScale);
    std::string error;
    // Uses the descriptor opened before the root was mounted, since pluginDir may no longer
    // resolve; a failure here exits with 1, not the 2 used for argument and setup errors.
    if (!receiver.loadPlugins("/proc/self/fd/" + std::to_string(pluginFd), &error)) {
        fprintf(stderr, "velmhost: %s\n", error.c_str());
        return 1;
    }
    {
        // The loop lives in this block so it is destroyed after the receiver's shutdown and before
        // the final log line. The order is: start the receiver, run commands until quit or end of
        // input, then shut down.
        emu::CommandLoop loop(receiver, input, stdout, interactive);
        if (interactive)
            fputs("velmhost: type help for the commands\n", stdout);
        receiver.start();
        loop.run();
        eDebug("[host] velmhost shutting down");
        receiver.shutdown();
    }
    eDebug("[host] velmhost stopped");
    return 0;
}
