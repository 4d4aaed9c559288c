#include <errno.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include "velmhost/receiver_clock.h"

namespace {

std::atomic<double> scale{1.0};
std::atomic<double> baseReal{0.0};  // real time when the scale was set
std::atomic<bool> frozen{false};
std::atomic<double> frozenAt{0.0};
std::atomic<double> jumped{0.0};  // seconds the clock was set forward by

double realNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double receiverNow()
{
    if (frozen)
        return frozenAt;
    double s = scale;
    double real = realNow();
    if (s == 1.0)
        return real + jumped;
    double base = baseReal;
    return base + (real - base) * s + jumped;
}

// Sleeps 'seconds' of receiver time; what is left when a signal cut it short.
double receiverSleep(double seconds)
{
    double realSeconds = seconds / scale;
    struct timespec req;
    req.tv_sec = static_cast<time_t>(realSeconds);
    req.tv_nsec = static_cast<long>((realSeconds - static_cast<double>(req.tv_sec)) * 1e9);
    struct timespec rem = {0, 0};
    int err = clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem);
    if (err == EINTR)
        return (static_cast<double>(rem.tv_sec) + rem.tv_nsec / 1e9) * scale;
    return 0.0;
}

}  // namespace

namespace emu {

void setTimeScale(double n)
{
    if (!(n > 0.0))
        n = 1.0;
    baseReal = realNow();
    scale = n;
}

double timeScale() { return scale; }

void freezeClock(double at)
{
    frozenAt = at;
    frozen = true;
}

void resumeClock() { frozen = false; }

void jumpClock(double seconds)
{
    double now = jumped;
    while (!jumped.compare_exchange_weak(now, now + seconds)) {
    }
}

}  // namespace emu

extern "C" {

time_t time(time_t* t) noexcept
{
    time_t now = static_cast<time_t>(std::floor(receiverNow()));
    if (t)
        *t = now;
    return now;
}

// The C library declares tv non-null; callers that pass null anyway get 0 back.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnonnull-compare"
int gettimeofday(struct timeval* tv, void* /*tz*/) noexcept
{
    if (tv) {
        double now = receiverNow();
        double whole = std::floor(now);
        tv->tv_sec = static_cast<time_t>(whole);
        tv->tv_usec = static_cast<suseconds_t>((now - whole) * 1e6);
    }
    return 0;
}
#pragma GCC diagnostic pop

unsigned int sleep(unsigned int seconds)
{
    // The C library's sleep() rounds what is left down: 4.7 seconds left is 4.
    double left = receiverSleep(seconds);
    return left > 0.0 ? static_cast<unsigned int>(std::floor(left)) : 0u;
}

int usleep(useconds_t usec)
{
    if (receiverSleep(usec / 1e6) > 0.0) {
        errno = EINTR;
        return -1;
    }
    return 0;
}

// The time-out is receiver time. The kernel's pselect6 leaves the time not
// waited in its time-out, as select() does on Linux; it is handed back in
// receiver time, never more than was asked.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout)
{
    if (!timeout)
        return static_cast<int>(syscall(SYS_pselect6, nfds, readfds, writefds, exceptfds, nullptr, nullptr));
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0 || timeout->tv_usec >= 1000000) {
        errno = EINVAL;
        return -1;
    }
    const double s = scale;
    const double asked = static_cast<double>(timeout->tv_sec) + timeout->tv_usec / 1e6;
    const double realSeconds = asked / s;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(realSeconds);
    ts.tv_nsec = static_cast<long>((realSeconds - static_cast<double>(ts.tv_sec)) * 1e9);
    if (ts.tv_nsec > 999999999)
        ts.tv_nsec = 999999999;
    const int result = static_cast<int>(syscall(SYS_pselect6, nfds, readfds, writefds, exceptfds, &ts, nullptr));
    const int error = errno;
    double left = (static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9) * s;
    if (result == 0 || left < 0.0)
        left = 0.0;
    if (left > asked)
        left = asked;
    timeout->tv_sec = static_cast<time_t>(std::floor(left));
    timeout->tv_usec = static_cast<suseconds_t>((left - std::floor(left)) * 1e6);
    errno = error;
    return result;
}

}  // extern "C"
