#include "tools/interruption.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace feed {
namespace {

std::atomic<int> asked(0);
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may store it");

extern "C" void onInterruption(int signal) { asked.store(signal); }

}  // namespace

void catchInterruptions()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
        sigaddset(&signals, signal);
    }
    // Taken even when the program that started velmfeed blocked them (the
    // threads started later take the same mask).
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

int interruption() { return asked.load(); }

bool waitReadable(int fd)
{
    for (;;) {
        if (asked.load()) {
            errno = EINTR;
            return false;
        }
        struct pollfd p = {fd, POLLIN, 0};
        const int n = poll(&p, 1, 100);
        if (n > 0 || (n < 0 && errno != EINTR))
            return true;  // readable, at its end, or a fault the read will tell
    }
}

bool interrupted(std::string* error)
{
    const int signal = asked.load();
    if (!signal)
        return false;
    if (error)
        *error = std::string("interrupted by ") +
                 (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "a signal");
    return true;
}

}  // namespace feed
