// The host's thread class on POSIX threads.
//
// kill(true) never cancels the thread: it interrupts the thread's blocking calls
// with SIGUSR1 (caught by a handler that does nothing and installed without
// SA_RESTART, so sleep() and waits return early) and repeats that every 20 ms
// until the thread has ended, then joins it. A thread that checks a stop request
// around each of its waits therefore ends promptly, wherever it waits, and is
// never stopped in the middle of its own code.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "host/estring.h"
#include "host/ethread.h"

struct eThread::State {
    pthread_t thread;
    bool started = false;
    std::atomic<bool> running{false};

    static void* start(void* self);
};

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

eThread::eThread() : state_(new State) {}

eThread::~eThread()
{
    if (state_->started) {
        eDebug("[host] thread object destroyed while its thread runs; waiting for it");
        kill(true);
    }
    delete state_;
}

void* eThread::State::start(void* self)
{
    eThread* t = static_cast<eThread*>(self);
    t->thread();
    t->state_->running = false;
    return nullptr;
}

int eThread::run(int /*prio*/, int /*policy*/)
{
    // The receiver's real-time priorities need privileges the emulator does not
    // have; every thread runs at the normal priority.
    State* s = state_;
    if (s->started)
        return -1;
    installWakeHandler();
    s->running = true;
    int err = pthread_create(&s->thread, nullptr, &State::start, this);
    if (err) {
        s->running = false;
        eDebug("[host] cannot start thread: %s", strerror(err));
        return -1;
    }
    s->started = true;
    return 0;
}

void eThread::kill(bool sendSignal)
{
    State* s = state_;
    if (!s->started)
        return;
    if (sendSignal) {
        while (s->running) {
            pthread_kill(s->thread, SIGUSR1);
            struct timespec pause = {0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    pthread_join(s->thread, nullptr);
    s->started = false;
}

bool eThread::thread_running() const { return state_->running; }
