// The host's thread class on POSIX threads.
//
// kill(true) never cancels the thread: it interrupts the thread's blocking calls
// with SIGUSR1 (caught by a handler that does nothing and installed without
// SA_RESTART, so sleep() and waits return early) and repeats that every 20 ms
// until the thread has ended, then joins it. A thread that checks a stop request
// around each of its waits therefore ends promptly, wherever it waits, and is
// never stopped in the middle of its own code.
#include <signal.h>
#include <time.h>

#include <cstring>
#include <mutex>

#include "host/estring.h"
#include "host/ethread.h"

namespace {

void wakeHandler(int) {}

void installWakeHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = wakeHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, nullptr);
    });
}

}  // namespace

eThread::eThread() = default;

eThread::~eThread()
{
    if (started_) {
        eDebug("[host] thread object destroyed while its thread runs; waiting for it");
        kill(true);
    }
}

void* eThread::start(void* self)
{
    eThread* t = static_cast<eThread*>(self);
    t->thread();
    t->running_ = false;
    return nullptr;
}

int eThread::run(int /*prio*/, int /*policy*/)
{
    // The receiver's real-time priorities need privileges the emulator does not
    // have; every thread runs at the normal priority.
    if (started_)
        return -1;
    installWakeHandler();
    running_ = true;
    int err = pthread_create(&the_thread_, nullptr, &eThread::start, this);
    if (err) {
        running_ = false;
        eDebug("[host] cannot start thread: %s", strerror(err));
        return -1;
    }
    started_ = true;
    return 0;
}

void eThread::kill(bool sendSignal)
{
    if (!started_)
        return;
    if (sendSignal) {
        while (running_) {
            pthread_kill(the_thread_, SIGUSR1);
            struct timespec pause = {0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    pthread_join(the_thread_, nullptr);
    started_ = false;
}

bool eThread::thread_running() const { return running_; }
