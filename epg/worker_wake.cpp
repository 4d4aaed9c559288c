#include "epg/worker_wake.h"

#include <unistd.h>

#include <cstring>

#include "host/estring.h"

namespace {

// Does nothing: its arrival alone ends the sleep (installed without SA_RESTART).
void onWake(int) {}

}  // namespace

void WorkerWake::enter()
{
    // A real-time signal a little above the first: the thread libraries of
    // receivers take the first ones for themselves.
    int chosen = 0;
    struct sigaction old;
    for (int s = SIGRTMIN + 4; s <= SIGRTMAX && !chosen; ++s) {
        if (sigaction(s, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
            chosen = s;
    }
    if (chosen) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = onWake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        if (sigaction(chosen, &sa, &previous_) != 0)
            chosen = 0;
    }
    if (!chosen)
        eDebug("[VelmEPG] no free signal to wake the worker with, it looks for news once a second");
    std::lock_guard<std::mutex> lock(mutex_);
    worker_ = pthread_self();
    signal_ = chosen;
}

void WorkerWake::leave()
{
    int sent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent = signal_;
        signal_ = 0;
    }
    if (!sent)
        return;
    // A wake still pending stays blocked here and ends with the thread, so the
    // old disposition (perhaps the default: end the process) never meets it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sent);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    sigaction(sent, &previous_, nullptr);
}

unsigned WorkerWake::sleepFor(unsigned seconds)
{
    sleeping_ = true;
    const unsigned left = sleep(seconds);
    sleeping_ = false;
    return left;
}

void WorkerWake::wake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (signal_ && sleeping_)
        pthread_kill(worker_, signal_);
}
