// The receiver's log and the host's eDebug.
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "emu/log.h"
#include "host/estring.h"

namespace emu {
namespace {

// cost() charges each line this overhead plus its text length, so the byte bound also limits how
// many empty lines are kept.
static_assert(kLogLineOverhead >= sizeof(LogEntry), "a kept line costs at least its entry");

// How many texts the log keeps counting after their waits end: a text waited
// for beyond them is counted only while it is waited for.
constexpr size_t kKeptWatches = 64;

// The lines containing one text, counted as they are logged.
struct Watch {
    // Matching kept lines found when the watch was made, plus matching lines logged since;
    // clearLog() resets it to 0.
    size_t matches = 0;
    size_t uncounted = 0;  // lines dropped before the counting began
    int waiting = 0;       // waits using it now
    bool kept = false;     // stays after its waits end
};

// Every field is guarded by mutex; bytes is the sum of cost() over lines, and grown is notified
// once per logged line.
struct Log {
    std::mutex mutex;
    std::condition_variable grown;
    std::deque<LogEntry> lines;  // numbered dropped, dropped + 1, ...
    size_t dropped = 0;
    size_t bytes = 0;
    size_t keptWatches = 0;
    std::map<std::string, Watch> watches;
    FILE* sink = stderr;

    // The number of lines logged since the last clearLog(), dropped ones included, which is also
    // the number the next line gets: with 10 dropped and 5 kept, the next line is number 15.
    size_t count() const { return dropped + lines.size(); }
};

Log& theLog()
{
    static Log* log = new Log;  // lives until exit: threads may log during shutdown
    return *log;
}

size_t cost(const std::string& line) { return kLogLineOverhead + line.size(); }

}  // namespace

void logLine(const std::string& line)
{
    struct timeval now;
    gettimeofday(&now, nullptr);  // the receiver's clock
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    // Watches are counted under the same lock before the notify, so a woken waiter already sees
    // this line in its count.
    for (auto& [needle, watch] : log.watches)
        if (line.find(needle) != std::string::npos)
            ++watch.matches;
    // The timestamp is seconds with the microseconds as a fraction.
    log.lines.push_back({static_cast<double>(now.tv_sec) + now.tv_usec / 1e6, line});
    log.bytes += cost(line);
    // The newest line stays even when it alone is over the bound of bytes.
    while (log.lines.size() > 1 && (log.lines.size() > kLogKeptLines || log.bytes > kLogKeptBytes)) {
        // Oldest lines go first, and raising dropped keeps every remaining line's number: line k
        // stays at index k - dropped.
        log.bytes -= cost(log.lines.front().text);
        log.lines.pop_front();
        ++log.dropped;
    }
    // A null sink turns the echo off; writing under the lock keeps the echoed order the same as
    // the numbering.
    if (log.sink) {
        fprintf(log.sink, "%s\n", line.c_str());
        fflush(log.sink);
    }
    log.grown.notify_all();
}

void setLogSink(FILE* sink)
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.sink = sink;
}

size_t logLineCount()
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.count();
}

size_t logDroppedCount()
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.dropped;
}

std::vector<std::string> logLines() { return logLinesFrom(0); }

// from is a line number: with 10 dropped, from 4 starts at the first kept line (index 0) and from
// 12 at index 2; from at or past count() gives nothing.
std::vector<std::string> logLinesFrom(size_t from)
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::vector<std::string> out;
    for (size_t i = from > log.dropped ? from - log.dropped : 0; i < log.lines.size(); ++i)
        out.push_back(log.lines[i].text);
    return out;
}

std::vector<LogEntry> logEntries()
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return std::vector<LogEntry>(log.lines.begin(), log.lines.end());
}

size_t logKeptBytes()
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.bytes;
}

void clearLog()
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::deque<LogEntry>().swap(log.lines);  // gives the memory back
    // Numbering restarts at 0, so line numbers taken before the clear no longer name the same
    // lines.
    log.dropped = 0;
    log.bytes = 0;
    // Watches stay registered, so waits in progress count again from zero.
    for (auto& [needle, watch] : log.watches)
        watch.matches = watch.uncounted = 0;
}

std::string logTailText(size_t n)
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::string out;
    if (log.dropped > 0)
        out = "(" + std::to_string(log.dropped) + " earlier lines dropped; the last " +
              std::to_string(log.lines.size()) + " kept)\n";
    // An n larger than the kept lines gives all of them; n of 0 gives only the dropped notice, if
    // any.
    for (size_t i = log.lines.size() > n ? log.lines.size() - n : 0; i < log.lines.size(); ++i)
        out += log.lines[i].text + "\n";
    return out;
}

// Gives the number of the first line at or after from that contains needle, or -1 at the deadline.
long waitForLogLine(const std::string& needle, size_t from, int timeoutMs)
{
    Log& log = theLog();
    std::unique_lock<std::mutex> lock(log.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t next = from;
    for (;;) {
        // next survives wakeups, so lines already searched are not searched again, and lines
        // dropped meanwhile are skipped by raising it to dropped.
        for (next = std::max(next, log.dropped); next < log.count(); ++next)
            if (log.lines[next - log.dropped].text.find(needle) != std::string::npos)
                return static_cast<long>(next);
        if (log.grown.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last scan after the timeout catches a line logged just as the wait ended.
            for (next = std::max(next, log.dropped); next < log.count(); ++next)
                if (log.lines[next - log.dropped].text.find(needle) != std::string::npos)
                    return static_cast<long>(next);
            return -1;
        }
    }
}

LogMatches waitForLogMatches(const std::string& needle, size_t count, int timeoutMs)
{
    Log& log = theLog();
    std::unique_lock<std::mutex> lock(log.mutex);
    // Waits for the same text share one Watch; only the first creates and seeds it.
    auto [it, added] = log.watches.try_emplace(needle);
    Watch& watch = it->second;
    if (added) {
        // The kept lines are searched once; from now on logLine() counts.
        for (const LogEntry& e : log.lines)
            watch.matches += e.text.find(needle) != std::string::npos;
        // Lines already dropped could not be searched; the result reports how many.
        watch.uncounted = log.dropped;
        // Only the first 64 texts made are kept; any other watch is erased when its last wait
        // ends, and a later wait for that text seeds its count again from the kept lines.
        if (log.keptWatches < kKeptWatches) {
            watch.kept = true;
            ++log.keptWatches;
        }
    }
    ++watch.waiting;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate is checked on each notify from logLine(), so this returns as soon as the count
    // reaches its target or at the deadline.
    log.grown.wait_until(lock, deadline, [&] { return watch.matches >= count; });
    const LogMatches result{watch.matches >= count, watch.matches, watch.uncounted};
    if (--watch.waiting == 0 && !watch.kept)
        log.watches.erase(it);
    return result;
}

}  // namespace emu
// A format error or an empty result still logs an empty line.
void eDebug(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string line;
    // A 1500-character text gives n = 1500, which does not fit in 1024 bytes, so it is formatted
    // again into 1501 bytes and 1500 are kept.
    if (n >= static_cast<int>(sizeof buf)) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        va_start(ap, fmt);
        vsnprintf(big.data(), big.size(), fmt, ap);
        va_end(ap);
        line.assign(big.data(), static_cast<size_t>(n));
    } else if (n > 0) {
        line.assign(buf, static_cast<size_t>(n));
    }
    emu::logLine(line);
}
