// The receiver's log: every eDebug line printed to a sink, and the last lines
// (within a bound of lines and bytes) kept in memory for the host's commands
// and the tests.
#ifndef EMU_LOG_H
#define EMU_LOG_H

#include <cstdio>
#include <string>
#include <vector>

namespace emu {

// What the log keeps in memory at most: the oldest lines are dropped first.
// A line costs its text's bytes plus kLogLineOverhead.
constexpr size_t kLogKeptLines = 10000;
constexpr size_t kLogKeptBytes = 2 * 1024 * 1024;
constexpr size_t kLogLineOverhead = 48;

// Appends one line (without newline) and prints it to the sink.
void logLine(const std::string& line);
// Where lines are printed: stderr by default; null prints nothing.
void setLogSink(FILE* sink);

// Lines are numbered from 0, the first line logged since the log was last
// cleared; a number stays with its line when older lines are dropped.
// How many lines were logged since the log was last cleared (kept or dropped):
// the number the next line gets.
size_t logLineCount();
// How many of them were dropped (the kept lines are numbered from there on).
size_t logDroppedCount();
// The kept lines, oldest first.
std::vector<std::string> logLines();
// The kept lines numbered 'from' or later.
std::vector<std::string> logLinesFrom(size_t from);
// The kept lines with the receiver's time (seconds since 1970, scaled clock) at
// which each was logged.
struct LogEntry {
    double at;
    std::string text;
};
std::vector<LogEntry> logEntries();
// The bytes the kept lines count against kLogKeptBytes.
size_t logKeptBytes();
// Forgets every line; numbering starts again at 0.
void clearLog();

// The last 'n' kept lines, one a line, after a line saying how many earlier
// lines were dropped when some were.
std::string logTailText(size_t n);

// Waits until a kept line numbered 'from' or later contains 'needle'; its
// number, or -1 when 'timeoutMs' (real milliseconds) passed first.
long waitForLogLine(const std::string& needle, size_t from, int timeoutMs);

// Waits until 'count' lines logged since the log was last cleared contain
// 'needle'. The log counts the lines that contain each text waited for, from
// the first wait for it on, so that lines dropped later still count; lines
// dropped before that first wait cannot be searched any more ('uncounted').
struct LogMatches {
    bool found;        // 'count' lines were seen before the time-out
    size_t matches;    // lines seen that contain the text
    size_t uncounted;  // lines dropped before the text was first waited for
};
LogMatches waitForLogMatches(const std::string& needle, size_t count, int timeoutMs);

}  // namespace emu

#endif
