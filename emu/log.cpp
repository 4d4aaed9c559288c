// The receiver's log and the host's eDebug.
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <vector>
#include <mutex>

#include "emu/log.h"
#include "host/estring.h"

namespace emu {
namespace {

struct Log {
    std::mutex mutex;
    std::condition_variable grown;
    std::vector<std::string> lines;
    std::vector<double> times;
    FILE* sink = stderr;
};

Log& theLog()
{
    static Log* log = new Log;  // lives until exit: threads may log during shutdown
    return *log;
}

}  // namespace

void logLine(const std::string& line)
{
    struct timeval now;
    gettimeofday(&now, nullptr);  // the receiver's clock
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.lines.push_back(line);
    log.times.push_back(static_cast<double>(now.tv_sec) + now.tv_usec / 1e6);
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

std::vector<std::string> logLines()
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.lines;
}

size_t logLineCount()
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.lines.size();
}

void clearLog()
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.lines.clear();
    log.times.clear();
}

std::vector<LogEntry> logEntries()
{
    Log& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::vector<LogEntry> out;
    for (size_t i = 0; i < log.lines.size(); ++i)
        out.push_back({log.times[i], log.lines[i]});
    return out;
}

long waitForLogLine(const std::string& needle, size_t from, int timeoutMs)
{
    Log& log = theLog();
    std::unique_lock<std::mutex> lock(log.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t next = from;
    for (;;) {
        for (; next < log.lines.size(); ++next)
            if (log.lines[next].find(needle) != std::string::npos)
                return static_cast<long>(next);
        if (log.grown.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; next < log.lines.size(); ++next)
                if (log.lines[next].find(needle) != std::string::npos)
                    return static_cast<long>(next);
            return -1;
        }
    }
}

}  // namespace emu

void eDebug(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string line;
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
