// The receiver's log: every eDebug line, kept in memory and printed to a sink.
#ifndef EMU_LOG_H
#define EMU_LOG_H

#include <cstdio>
#include <string>
#include <vector>

namespace emu {

// Appends one line (without newline) and prints it to the sink.
void logLine(const std::string& line);
// Where lines are printed: stderr by default; null prints nothing.
void setLogSink(FILE* sink);
// Every line logged so far, and how many there are.
std::vector<std::string> logLines();
// Every line with the receiver's time (seconds since 1970, scaled clock) at
// which it was logged.
struct LogEntry {
    double at;
    std::string text;
};
std::vector<LogEntry> logEntries();
size_t logLineCount();
void clearLog();
// Waits until a line at index 'from' or later contains 'needle'; its index, or -1
// when 'timeoutMs' (real milliseconds) passed first.
long waitForLogLine(const std::string& needle, size_t from, int timeoutMs);

}  // namespace emu

#endif
