// The receiver's clock. With a time scale N the clock runs N times faster than
// real time from the moment the scale is set: time() and gettimeofday() read the
// scaled clock, and sleep(), usleep() and the time-out of select() last 1/N of
// the real time. The program that hosts the plug-ins defines these C library
// functions itself, so the plug-ins' own calls reach them unchanged (their code
// stays as it runs on a box). Each behaves as the C library's does: a sleep
// returns early when a signal interrupts it, sleep() then returns the whole
// seconds left rounded down, and select() leaves the time not waited in its
// time-out, as Linux does. Sleeps and time-outs are measured on a clock that
// setting the receiver's time (jumpClock, freezeClock) does not move.
#ifndef VELMHOST_RECEIVER_CLOCK_H
#define VELMHOST_RECEIVER_CLOCK_H

namespace emu {
// N > 0; 1 is real time.
void setTimeScale(double n);
double timeScale();
// Stops the receiver's clock at 'at' (seconds since 1970) until resumeClock();
// sleeps still take their (scaled) time. For tests of time limits to the second.
void freezeClock(double at);
void resumeClock();
// Sets the receiver's clock forward (or back, with a negative number) by
// 'seconds' at once, as a receiver does when it takes the time from the broadcast.
void jumpClock(double seconds);
}  // namespace emu

#endif
