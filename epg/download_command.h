// Command lines for the programs the plug-in runs (wget, bunzip2, gunzip), and
// the bounds each run is held to. Addresses and file names come from indexes and
// the configuration: each is one quoted word after "--", so that it can neither
// end the quote nor be read as an option.
#ifndef EPG_DOWNLOAD_COMMAND_H
#define EPG_DOWNLOAD_COMMAND_H

#include <stdint.h>

#include "host/estring.h"

// An index is a list of a few hundred bytes a file; 4 MiB hold over ten
// thousand records. It is fetched with wget's network time-out of 15 s and must
// arrive within 60 s in all (about four time-outs: wget retries a stalled
// transfer on its own).
const int64_t kIndexSizeCap = 4 * 1024 * 1024;
const unsigned kIndexDeadline = 60;
// A data file holds days of programmes of many services: a few MiB packed or
// plain. 32 MiB, packed or unpacked, is more than a receiver's EPG cache holds
// in memory. 300 s fetch 32 MiB at under 1 Mbit/s; a stalled file costs at most
// that per pass.
const int64_t kDataFileSizeCap = 32 * 1024 * 1024;
const unsigned kDataFileDeadline = 300;
// Unpacking 32 MiB takes seconds even on the receiver's processor.
const unsigned kUnpackDeadline = 120;

// How a bounded command ended.
struct CommandEnd {
    enum Kind {
        finished,    // on its own: what it wrote is for the caller to judge
        stopped,     // for the plug-in's end or a clear-and-redownload request
        timedOut,    // at its deadline
        tooLarge,    // what it wrote reached its limit
        noRoom,      // not started: no room in the folder it writes into
        notCreated   // not started: the file it would write cannot be created
    };
};
// One log line for an end other than 'finished'; 'what' names the command's
// object (an address, a file).
void logCommandEnd(CommandEnd::Kind end, const eString& what, int64_t limit, unsigned deadline);

// The address without the blanks and line breaks around it.
eString trimmedAddress(const eString& address);

// Each command first limits what it may write to 'limit' bytes (the shell's
// file-size limit, in blocks of 512 bytes, rounded up): a file that reaches the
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
