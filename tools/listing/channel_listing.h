// velmfeed channels: the channels of an XMLTV listing, and a channel map of
// them to complete, with the services that captures of the transponders and
// receivers' service lists name proposed by name.
//
//   velmfeed channels LISTING [--from-ts FILE.ts]... [--from-services FILE]... [--out MAP]
//
// The services of all the captures and lists are taken together, a service
// (ONID/TSID/SID) that several give counted once.
//
// What comes out:
//  - the listing table: each channel's id, its number of programmes, its first
//    and last programme start (UTC) and its display names; then a line for
//    each capture (how many services in how many tables, packets read) and
//    service list, with more than one a line of how many services they give
//    together, and the summary line "N channels: X exact, Y by normalised
//    name, Z ambiguous, W unmatched";
//  - the channel map, in the format readChannelMap reads: a header of
//    comments (the table, the sources and the summary again), then for each
//    channel, in the listing's order, a comment saying how sure the proposal
//    is ("# exact: ...", "# normalised: ...", "# normalised, HD set aside:
//    ...", "# ambiguous: ...", "# unmatched: ...") above its line. A sure proposal is a map line; the
//    others are commented out ("# ID ONID TSID SID NAME", with 0x???? where
//    no number is known) and become map lines once their "#" is removed and
//    their numbers are filled in. Last, as comments, the services no map line
//    takes.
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
