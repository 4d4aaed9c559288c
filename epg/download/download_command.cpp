// Running one command (a download or an unpacking): the host's runner reports its
// end through epgDownloadFinished, and the worker polls for that once a second,
// for the stop and clear-and-redownload requests, for the size of what the
// command writes and for its deadline.
#include "epg/download/download_command.h"

#include <unistd.h>

#include <errno.h>

#include "epg/plugin/epg_plugin.h"
#include "epg/shared/local_file.h"
#include "epg/shared/shell_quote.h"
#include "host/econsole.h"

namespace {

// The shell's file-size limit is counted in blocks whose size depends on the
// shell: 512 bytes in dash, busybox ash and a bash run as sh (POSIX mode),
// 1024 in a bash run as bash. So the command asks which shell runs it, writing
// nothing: bash outside POSIX mode gets the limit in 1024-byte blocks, every
// other shell in 512-byte ones. Each count is rounded up: a file that reaches
// the limit was cut there.
eString sizeLimit(int64_t limit, const eString&)
{
    eString text;
    text.sprintf("b=%lld; [ -n \"${BASH_VERSION-}\" ] && ! shopt -qo posix && b=%lld; ulimit -f $b; ",
                 static_cast<long long>((limit + 511) / 512), static_cast<long long>((limit + 1023) / 1024));
    return text;
}

}  // namespace

eString trimmedAddress(const eString& address)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = address.find_first_not_of(blanks);
    if (first == eString::npos)
        return eString();
    return address.substr(first, address.find_last_not_of(blanks) - first + 1);
}

void logCommandEnd(CommandEnd::Kind end, const eString& what, int64_t limit, const CommandTime& time,
                   int64_t written, unsigned seconds)
{
    switch (end) {
    case CommandEnd::timedOut:
        eDebug("[VelmEPG] %s did not arrive within %u seconds, stopped", what.c_str(), time.total);
        break;
    case CommandEnd::stalled:
        eDebug("[VelmEPG] %s: nothing arrived for %u seconds, stopped", what.c_str(), time.stall);
        break;
    case CommandEnd::tooSlow:
        eDebug("[VelmEPG] %s: %lld bytes in %u seconds, slower than %lld bytes a second, stopped", what.c_str(),
               static_cast<long long>(written), seconds, static_cast<long long>(time.minRate));
        break;
    case CommandEnd::tooLarge:
        eDebug("[VelmEPG] %s reached the limit of %lld bytes, refused", what.c_str(), static_cast<long long>(limit));
        break;
    case CommandEnd::noRoom:
        eDebug("[VelmEPG] no room left for %s", what.c_str());
        break;
    default:
        break;
    }
}

CommandEnd::Kind timeBoundReached(const CommandTime& time, unsigned seconds, unsigned still, int64_t written)
{
    if (time.stall > 0 && still >= time.stall)
        return CommandEnd::stalled;
    if (time.minRate > 0 && seconds > time.stall &&
        written < time.minRate * static_cast<int64_t>(seconds - time.stall))
        return CommandEnd::tooSlow;
    if (seconds >= time.total)
        return CommandEnd::timedOut;
    return CommandEnd::finished;
}

bool endedByBound(CommandEnd::Kind end)
{
    return end == CommandEnd::timedOut || end == CommandEnd::stalled || end == CommandEnd::tooSlow ||
           end == CommandEnd::tooLarge || end == CommandEnd::noRoom;
}

eString wgetCommand(const eString& url, const eString& output, int networkTimeout, int64_t limit)
{
    eString timeout;
    timeout.sprintf(" -T %d -- ", networkTimeout);
    return sizeLimit(limit, output) + "wget -O " + shellQuote(output) + timeout + shellQuote(url);
}

eString unpackCommand(const char* tool, const eString& input, const eString& output, int64_t limit)
{
    return sizeLimit(limit, output) + tool + " -c -- " + shellQuote(input) + " > " + shellQuote(output);
}

CommandPlan fetchPlan(const eString& url, int networkTimeout)
{
    CommandPlan plan;
    plan.tool = 0;
    plan.source = url;
    plan.networkTimeout = networkTimeout;
    return plan;
}

CommandPlan unpackPlan(const char* tool, const eString& input)
{
    CommandPlan plan;
    plan.tool = tool;
    plan.source = input;
    plan.networkTimeout = 0;
    return plan;
}

CommandEnd::Kind eVelmEPGPlugin::runInto(const eString& target, const eString& folder, int64_t cap,
                                          const CommandTime& time, const eString& what, const CommandPlan& command,
                                          eString& written)
{
    written = newFileBeside(target);
    if (written.empty()) {
        eDebug("[VelmEPG] cannot create a file beside %s, error code: %d", target.c_str(), errno);
        return CommandEnd::notCreated;
    }
    const int64_t limit = roomFor(folder, cap);
    unsigned seconds = 0;
    const CommandEnd::Kind end = runCommand(command.line(written, limit), written, limit, time, seconds);
    logCommandEnd(end, what, limit, time, fileSize(written), seconds);
    if (end != CommandEnd::finished)
        unlink(written.c_str());
    return end;
}

CommandEnd::Kind eVelmEPGPlugin::runCommand(const eString& command, const eString& output, int64_t limit,
                                             const CommandTime& time, unsigned& waited)
{
    waited = 0;
    if (limit <= 0)
        return CommandEnd::noRoom;
    downloading = true;
    eConsoleAppContainer* runner = new eConsoleAppContainer(command);
    runner->appClosed.connect(SigC::slot(*this, &eVelmEPGPlugin::epgDownloadFinished));
    CommandEnd::Kind end = CommandEnd::finished;
    // Seconds are counted, not read from the clock, which the receiver may set
    // while a download runs. The end of the command, or a request, wakes the
    // wait at once; a wake that brings neither does not count as a second.
    // Progress is what the output holds: wget writes out what arrives as it
    // arrives, and a retry after a broken connection goes on where it stopped.
    int64_t size = 0;
    unsigned still = 0;  // seconds since the output last grew
    while (downloading) {
        const int64_t now = fileSize(output);
        if (now > size) {
            size = now;
            still = 0;
        }
        if (stopRequested || redownloadRequested)
            end = CommandEnd::stopped;
        else if (size >= limit)
            end = CommandEnd::tooLarge;  // where the shell's limit did not hold
        else
            end = timeBoundReached(time, waited, still, size);
        if (end != CommandEnd::finished) {
            runner->kill();
            break;
        }
        if (waitFor(1, &eVelmEPGPlugin::commandEndedOrRedownload)) {
            ++waited;
            ++still;
        }
    }
    delete runner;
    downloading = false;
    if (end == CommandEnd::finished && fileSize(output) >= limit)
        end = CommandEnd::tooLarge;
    return end;
}
