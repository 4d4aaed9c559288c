// Waking the worker thread from its sleep the moment another thread has changed
// what it waits for: the end of a download, the EPG cache's update signal, a
// request from the menu. The worker sleeps with sleep() (in the receiver's time),
// and a signal of our own, sent to that thread alone, ends the sleep early.
#ifndef EPG_WORKER_WAKE_H
#define EPG_WORKER_WAKE_H

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>

class WorkerWake {
public:
    // On the worker, before its first wait: from now on wake() interrupts its
    // sleeps. The signal is one of the real-time signals that nothing in the
    // process has a handler for; when there is none, wake() does nothing and
    // the waits end at their next check, once a second, as without it.
    void enter();
    // On the worker, as it returns: wake() does nothing from now on, a wake on
    // its way is discarded with the thread, and the signal's old disposition is
    // back.
    void leave();
    // On the worker: sleep(seconds) in the receiver's time, during which wake()
    // ends it early. What sleep() returns: the whole seconds left.
    unsigned sleepFor(unsigned seconds);
    // Any thread, any time (also before enter() and after leave()). Sent only
    // while the worker sleeps, so that no other call of its is interrupted.
    void wake();

private:
    // Held only to send the signal, so that it never reaches a thread that has
    // ended (the worker's id may be reused once it has been joined).
    std::mutex mutex_;
    pthread_t worker_{};
    std::atomic<bool> sleeping_{false};
    int signal_ = 0;  // 0 outside enter() ... leave(), or with no free signal
    struct sigaction previous_ {};
};

#endif
