// velmfeed channels: the channels of an XMLTV listing, and a channel map of
// them to complete, with the services a capture of the transponder names
// proposed by name.
//
//   velmfeed channels LISTING [--from-ts FILE.ts] [--out MAP]
//
// What comes out:
//  - the listing table: each channel's id, its number of programmes, its first
//    and last programme start (UTC) and its display names; then the capture
//    (how many services in how many tables, packets read) and the summary
//    line "N channels: X exact, Y by normalised name, Z ambiguous, W unmatched";
//  - the channel map, in the format readChannelMap reads: a header of
//    comments (the table, the capture and the summary again), then for each
//    channel, in the listing's order, a comment saying how sure the proposal
//    is ("# exact: ...", "# normalised: ...", "# ambiguous: ...",
//    "# unmatched: ...") above its line. A sure proposal is a map line; the
//    others are commented out ("# ID ONID TSID SID NAME", with 0x???? where
//    no number is known) and become map lines once their "#" is removed and
//    their numbers are filled in. Last, as comments, the services of the
//    capture no map line takes.
// With --out the map is written to MAP (whole, under a temporary name, then
// renamed into place) and the table goes to standard output; without, the map
// goes to standard output, the table in its header. Warnings and errors go to
// standard error.
#ifndef TOOLS_LISTING_CHANNEL_LISTING_H
#define TOOLS_LISTING_CHANNEL_LISTING_H

namespace feed {

// argv[0] is "channels"; 'version' is what --version prints after "velmfeed ".
// Exit status 0, 1 on an error reading or writing, 2 on a wrong command line.
int channelsCommand(int argc, char** argv, const char* version);

}  // namespace feed

#endif
