// The receiver's clock. With a time scale N the clock runs N times faster than
// real time from the moment the scale is set: time() and gettimeofday() read the
// scaled clock and sleep() and usleep() sleep 1/N of the real time. The program
// that hosts the plug-ins defines these C library functions itself, so the
// plug-ins' own calls reach them unchanged (their code stays as it runs on a box),
// and a sleep still returns early when a signal interrupts it.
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
}  // namespace emu

#endif
