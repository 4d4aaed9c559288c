#include "epg/plugin/worker_wake.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include "host/estring.h"

namespace {

bool setFlags(int fd)
{
    const int status = fcntl(fd, F_GETFL);
    const int descriptor = fcntl(fd, F_GETFD);
    // Non-blocking: a full pipe already holds a wake, and the worker drains it
    // without waiting. Closed on exec: the commands the host runs never get it.
    return status != -1 && descriptor != -1 && fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, descriptor | FD_CLOEXEC) == 0;
}

}  // namespace

WorkerWake::WorkerWake() : readEnd_(-1), writeEnd_(-1)
{
    int ends[2];
    if (pipe(ends) != 0) {
        eDebug("[VelmEPG] cannot make a pipe to wake the worker (error code: %d), it looks for news once a second",
               errno);
        return;
    }
    if (ends[0] >= FD_SETSIZE || !setFlags(ends[0]) || !setFlags(ends[1])) {
        eDebug("[VelmEPG] the pipe to wake the worker cannot be used, it looks for news once a second");
        close(ends[0]);
        close(ends[1]);
        return;
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
}

WorkerWake::~WorkerWake()
{
    if (readEnd_ != -1) {
        close(readEnd_);
        close(writeEnd_);
    }
}

void WorkerWake::wake()
{
    if (writeEnd_ == -1)
        return;
    const char byte = 1;
    // EAGAIN: the pipe is full of wakes the worker has not taken up yet, and
    // one more changes nothing.
    while (write(writeEnd_, &byte, 1) == -1 && errno == EINTR) {
    }
}

void WorkerWake::drain()
{
    char bytes[64];
    for (;;) {
        const ssize_t n = read(readEnd_, bytes, sizeof bytes);
        if (n == static_cast<ssize_t>(sizeof bytes) || (n == -1 && errno == EINTR))
            continue;
        return;
    }
}

bool WorkerWake::wait(struct timeval& left)
{
    if (left.tv_sec <= 0 && left.tv_usec <= 0)
        return false;
    if (readEnd_ == -1) {
        // No pipe: sleep a second at most, then let the caller look.
        struct timeval step = left;
        if (step.tv_sec >= 1) {
            step.tv_sec = 1;
            step.tv_usec = 0;
        }
        const struct timeval before = step;
        const int n = select(0, 0, 0, 0, &step);
        const long slept = n == 0 ? before.tv_sec * 1000000L + before.tv_usec
                                  : (before.tv_sec - step.tv_sec) * 1000000L + (before.tv_usec - step.tv_usec);
        long rest = left.tv_sec * 1000000L + left.tv_usec - slept;
        if (rest < 0)
            rest = 0;
        left.tv_sec = rest / 1000000L;
        left.tv_usec = rest % 1000000L;
        return rest > 0;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(readEnd_, &readable);
    const int n = select(readEnd_ + 1, &readable, 0, 0, &left);
    if (n > 0) {
        drain();
        return true;
    }
    if (n == 0) {
        left.tv_sec = 0;
        left.tv_usec = 0;
        return false;
    }
    // A signal (the host's way of hurrying a thread that is to end): the
    // caller looks at what it waits for and waits again.
    return true;
}
