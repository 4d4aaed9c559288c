// The host's command runner. Each command runs as "/bin/sh -c COMMAND" in a
// process group of its own, with its input from /dev/null and its output
// dropped. A thread of the host waits for it and then reports its end through
// appClosed, exactly once: a command that ended before anything was connected is
// reported as soon as the first connection is made, and a command that could not
// be started is reported with -1. kill() ends the whole group, so no program the
// shell started is left behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "emu/console_app_access.h"
#include "host/econsole.h"
#include "host/estring.h"

extern char** environ;

struct eConsoleAppContainer::Process {
    pid_t pid = -1;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool closing = false;  // the container is being destroyed
    int status = -1;
    std::thread reaper;
};

namespace {

std::atomic<bool> endsReported{true};

pid_t spawnShell(const eString& command)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGUSR1);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int err = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err) {
        eDebug("[host] cannot start command %s: %s", command.c_str(), strerror(err));
        return -1;
    }
    return pid;
}

}  // namespace

void emu::setCommandEndsReported(bool on) { endsReported = on; }

eConsoleAppContainer::eConsoleAppContainer(const eString& command) : process_(new Process)
{
    Process* p = process_;
    p->pid = spawnShell(command);
    p->reaper = std::thread([this, p] {
        int status = -1;
        if (p->pid > 0) {
            int raw = 0;
            while (waitpid(p->pid, &raw, 0) < 0 && errno == EINTR) {
            }
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
        }
        std::unique_lock<std::mutex> lock(p->mutex);
        p->ended = true;
        p->status = status;
        p->changed.notify_all();
        if (!endsReported)
            return;
        // Report the end to the first connection, however late it is made.
        while (!p->closing && appClosed.size() == 0)
            p->changed.wait_for(lock, std::chrono::milliseconds(10));
        if (p->closing)
            return;
        lock.unlock();
        appClosed.emit(status);
    });
}

eConsoleAppContainer::~eConsoleAppContainer()
{
    Process* p = process_;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->closing = true;
        if (!p->ended && p->pid > 0)
            ::killpg(p->pid, SIGKILL);
        p->changed.notify_all();
    }
    if (p->reaper.get_id() == std::this_thread::get_id())
        p->reaper.detach();  // deleted from its own end signal
    else
        p->reaper.join();
    delete p;
}

void eConsoleAppContainer::kill()
{
    std::lock_guard<std::mutex> lock(process_->mutex);
    if (!process_->ended && process_->pid > 0)
        ::killpg(process_->pid, SIGKILL);
}

bool eConsoleAppContainer::running() const
{
    std::lock_guard<std::mutex> lock(process_->mutex);
    return !process_->ended;
}
