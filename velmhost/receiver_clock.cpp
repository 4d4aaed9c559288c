#include <errno.h>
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
        return real;
    double base = baseReal;
    return base + (real - base) * s;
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
    double left = receiverSleep(seconds);
    return left > 0.0 ? static_cast<unsigned int>(std::ceil(left)) : 0u;
}

int usleep(useconds_t usec)
{
    if (receiverSleep(usec / 1e6) > 0.0) {
        errno = EINTR;
        return -1;
    }
    return 0;
}

}  // extern "C"
