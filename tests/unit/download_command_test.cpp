// The size bound the plug-in's command lines set holds under every /bin/sh a
// receiver may have: the shells count the file-size limit in blocks of their
// own size (dash and busybox ash 512 bytes, bash 1024, a bash run as sh 512).
// Each built command runs here under each shell, into a file just below the
// bound and one just above it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "epg/download/download_command.h"
#include "tests/support/http_server.h"
#include "tests/support/test_paths.h"

namespace {

// Runs 'argv' with 'command' appended, stdout and stderr discarded; its status.
int runShell(std::vector<std::string> argv, const std::string& command)
{
    argv.push_back("-c");
    argv.push_back(command);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(&a[0]);
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

off_t sizeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(DownloadCommandTest, TheSizeBoundHoldsUnderEveryShell)
{
    const std::string dir = velmtest::freshDir("sizebound");
    // A bash that is /bin/sh runs as "sh", in its POSIX mode.
    ASSERT_EQ(symlink("/bin/bash", (dir + "/sh").c_str()), 0);
    const struct {
        const char* name;
        std::vector<std::string> argv;
    } shells[] = {
        {"dash", {"/bin/dash"}},
        {"bash", {"/bin/bash"}},
        {"bash as sh", {dir + "/sh"}},
        {"busybox ash", {"/bin/busybox", "ash"}},
    };
    const int64_t limit = 8192;  // whole blocks in either unit: the bound is exact
    const struct {
        const char* name;
        int64_t size;
        int64_t kept;
    } files[] = {
        {"below", limit - 1, limit - 1},
        {"above", limit + 1, limit},
    };
    const std::string www = dir + "/www";
    ASSERT_EQ(mkdir(www.c_str(), 0755), 0);
    for (const auto& f : files) {
        velmtest::writeTextFile(www + "/" + f.name, std::string(static_cast<size_t>(f.size), 'e'));
        ASSERT_EQ(system(("gzip -kn '" + www + "/" + f.name + "'").c_str()), 0);
    }
    velmtest::HttpServer server(www);

    for (const auto& shell : shells) {
        SCOPED_TRACE(shell.name);
        if (access(shell.argv[0].c_str(), X_OK) != 0) {
            ADD_FAILURE() << shell.argv[0] << " is missing (scripts/install-deps.sh installs it)";
            continue;
        }
        for (const auto& f : files) {
            SCOPED_TRACE(f.name);
            const std::string out = dir + "/out";
            velmtest::writeTextFile(out, "");  // the plug-in's new file
            runShell(shell.argv, wgetCommand(server.url(f.name), out, 15, limit));
            EXPECT_EQ(sizeOf(out), f.kept) << "wget";
            velmtest::writeTextFile(out, "");
            runShell(shell.argv, unpackCommand("gunzip", www + "/" + f.name + ".gz", out, limit));
            EXPECT_EQ(sizeOf(out), f.kept) << "gunzip";
        }
    }
    velmtest::removeTree(dir);
}

}  // namespace
