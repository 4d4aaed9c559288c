// Waking the worker thread from its wait the moment another thread has changed
// what it waits for: the end of a download, the EPG cache's update signal, a
// request from the menu, the plug-in's end. The worker waits in select() on the
// read end of a pipe, with a time-out; wake() writes a byte into the pipe. No
// signal and no handler are involved, so nothing in the host's process changes.
//
// A wake is never lost: a byte written after the worker last looked at what it
// waits for stays in the pipe, and the worker's next wait returns at once. The
// time-out is relative and Linux's select() leaves the time not slept in it, so
// a wait is measured on a clock that setting the receiver's time does not move.
#ifndef EPG_WORKER_WAKE_H
#define EPG_WORKER_WAKE_H

#include <sys/time.h>

class WorkerWake {
public:
    // Opens the pipe. Without one (no descriptors left, or one too high for
    // select()), wake() does nothing and a wait returns at least once a second,
    // so that the worker still sees news, a second late at most.
    WorkerWake();
    ~WorkerWake();

    // Any thread, any time: the worker's current wait, or its next one, returns.
    void wake();

    // On the worker: waits until a wake or until 'left' has passed, whichever
    // comes first, and leaves in 'left' the time not waited. True when it
    // returned early (a wake, or a signal interrupted it), false once all of
    // 'left' has passed. Wakes that came before the call make it return at
    // once; each call takes all of them up.
    bool wait(struct timeval& left);

private:
    void drain();

    int readEnd_;   // -1 without a pipe
    int writeEnd_;

    WorkerWake(const WorkerWake&);
    WorkerWake& operator=(const WorkerWake&);
};

#endif
