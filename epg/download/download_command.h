// Command lines for the programs the plug-in runs (wget, bunzip2, gunzip), and
// the bounds each run is held to. Addresses and file names come from indexes and
// the configuration: each is one quoted word after "--", so that it can neither
// end the quote nor be read as an option.
#ifndef EPG_DOWNLOAD_COMMAND_H
#define EPG_DOWNLOAD_COMMAND_H

#include <stdint.h>

#include "host/estring.h"

// How long a command may run, counted in the worker's one-second polls.
struct CommandTime {
    unsigned stall;  // seconds in a row in which its output may not grow; 0: no such bound
    int64_t minRate; // bytes a second its output must average once 'stall' seconds have
                     // passed; 0: no such bound
    unsigned total;  // seconds in all
};

// A download is stopped when it makes no progress, not when it is slow: when no
// byte has arrived for 'stall' seconds, or when, past those first seconds, it
// averages less than 2 KiB/s (16 kbit/s: a modem or a GPRS line of the
// receivers' era carries more). A download that keeps up that rate reaches its
// size bound within size / 2 KiB/s, so that plus the stall bound is its total
// cap: a bound on a hostile mirror's drip, never reached by a sound one.
const int64_t kMinDownloadRate = 2 * 1024;

// An index is a list of a few hundred bytes a file; 4 MiB hold over ten
// thousand records. It is fetched with wget's network time-out of 15 s; 60 s
// without a byte are four of those. Cap: 60 + 2048 s.
const int64_t kIndexSizeCap = 4 * 1024 * 1024;
const CommandTime kIndexTime = {60, kMinDownloadRate, 60 + kIndexSizeCap / kMinDownloadRate};
// A data file holds days of programmes of many services: a few MiB packed or
// plain. 32 MiB, packed or unpacked, is more than a receiver's EPG cache holds
// in memory. It is fetched with wget's network time-out of 120 s, and 120 s
// without a byte stop it. Cap: 120 + 16384 s (4.6 h), for 32 MiB at 2 KiB/s.
const int64_t kDataFileSizeCap = 32 * 1024 * 1024;
const int kDataFileNetworkTimeout = 120;
const CommandTime kDataFileTime = {120, kMinDownloadRate, 120 + kDataFileSizeCap / kMinDownloadRate};
// Unpacking 32 MiB takes seconds even on the receiver's processor: 120 s in all.
const CommandTime kUnpackTime = {0, 0, 120};

// How a bounded command ended.
struct CommandEnd {
    enum Kind {
        finished,    // on its own: what it wrote is for the caller to judge
        stopped,     // for the plug-in's end or a clear-and-redownload request
        timedOut,    // at its total time bound
        stalled,     // its output did not grow for the stall bound
        tooSlow,     // its output grew slower than the minimum rate
        tooLarge,    // what it wrote reached its limit
        noRoom,      // not started: no room in the folder it writes into
        notCreated   // not started: the file it would write cannot be created
    };
};
// One log line for an end other than 'finished' and 'stopped'; 'what' names the
// command's object (an address, a file), 'written' is what its output held and
// 'seconds' how long it ran.
void logCommandEnd(CommandEnd::Kind end, const eString& what, int64_t limit, const CommandTime& time,
                   int64_t written, unsigned seconds);
// True for an end by a bound (time, size or room), which fails the download.
bool endedByBound(CommandEnd::Kind end);
// The time bound that ends a command which has run 'seconds', whose output
// holds 'written' bytes and has not grown for 'still' seconds: stalled, tooSlow
// or timedOut, checked in that order; 'finished' while none is reached.
CommandEnd::Kind timeBoundReached(const CommandTime& time, unsigned seconds, unsigned still, int64_t written);

// The address without the blanks and line breaks around it.
eString trimmedAddress(const eString& address);

// Each command first limits what it may write to 'limit' bytes (the shell's
// file-size limit, rounded up to whole blocks of the unit the shell running it
// counts in, which the command finds out for itself): a file that reaches the
// limit was cut there.
// "wget -O OUTPUT -T SECONDS -- URL"
eString wgetCommand(const eString& url, const eString& output, int networkTimeout, int64_t limit);
// "TOOL -c -- INPUT > OUTPUT", TOOL being bunzip2 or gunzip.
eString unpackCommand(const char* tool, const eString& input, const eString& output, int64_t limit);

// A command to be run into a new file: its line once the output's name and the
// size limit are known.
struct CommandPlan {
    const char* tool;    // "bunzip2" or "gunzip"; null for wget
    eString source;      // the address, or the packed file
    int networkTimeout;  // wget's -T

    eString line(const eString& output, int64_t limit) const
    {
        return tool ? unpackCommand(tool, source, output, limit) : wgetCommand(source, output, networkTimeout, limit);
    }
};
CommandPlan fetchPlan(const eString& url, int networkTimeout);
CommandPlan unpackPlan(const char* tool, const eString& input);

#endif
