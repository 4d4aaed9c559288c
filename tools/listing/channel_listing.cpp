/*
 * Lists an XMLTV listing's channels and drafts a channel map for them. channelsCommand parses the
 * options and reads the listing through ChannelCollector. It then reads each --from-ts capture or
 * --from-services list into a Source, in command-line order. mergedServices folds those services
 * into one list ordered by ONID/TSID/SID, and propose grades every channel's display names against
 * that list. reportLines and mapText then turn channels, proposals and services into the table and
 * the map text. The proposals run parallel to the channels, index for index, and every service
 * index in a proposal points into the merged list.
 */
#include "tools/listing/channel_listing.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tools/listing/dvb_services.h"
#include "tools/listing/listing_input.h"
#include "tools/listing/service_name_match.h"
#include "tools/listing/xmltv_reader.h"
#include "tools/listing/xmltv_schedule.h"
#include "tools/text_format.h"
#include "tools/usage_error.h"
#include "tools/whole_file.h"

namespace feed {
namespace {

// Prefix of every warning and error written to standard error, and the name handed to usageError.
const char* const kProgram = "velmfeed channels";

// One row of the table; while programmes is 0, first and last stay 0 and the table shows "-" for
// them.
struct ListedChannel {
    std::string id;
    std::vector<std::string> names;
    uint64_t programmes = 0;
    int64_t first = 0, last = 0;  // programme starts, when there are programmes
};

// The listing's channels in document order, with their programmes counted.
class ChannelCollector : public xmltv::Handler {
public:
    // Each channel element adds a row, so an id the listing declares twice gives two rows; display
    // names keep the listing's order, and mapText uses the first as a fallback name.
    bool channel(const xmltv::Channel& c, std::string*) override
    {
        ListedChannel listed;
        listed.id = c.id;
        for (const xmltv::Text& t : c.displayNames)
            listed.names.push_back(t.value);
        channels_.push_back(listed);
        return true;
    }
    // Counts by the programme's channel attribute, declared or not; counts for undeclared ids are
    // never shown, since channels() only looks up ids it holds. For starts 300, 100, 200 the first
    // sets both ends, then first becomes 100 and last stays 300.
    bool programme(const xmltv::Programme& p, std::string*) override
    {
        Starts& s = starts_[p.channel];
        if (s.count == 0 || p.start < s.first)
            s.first = p.start;
        if (s.count == 0 || p.start > s.last)
            s.last = p.start;
        ++s.count;
        return true;
    }
    // Works on a copy, so the collector's own state is left as it was; a channel id listed twice
    // gets the same counts in both rows.
    std::vector<ListedChannel> channels() const
    {
        std::vector<ListedChannel> out = channels_;
        for (ListedChannel& c : out) {
            const auto s = starts_.find(c.id);
            if (s != starts_.end()) {
                c.programmes = s->second.count;
                c.first = s->second.first;
                c.last = s->second.last;
            }
        }
        return out;
    }

private:
    // A count of 0 means first and last hold nothing yet.
    struct Starts {
        uint64_t count = 0;
        int64_t first = 0, last = 0;
    };
    std::vector<ListedChannel> channels_;
    // Keyed by the programme's channel attribute; operator[] creates the entry on its first
    // programme.
    std::map<std::string, Starts> starts_;
};

// Reads the listing (plain or packed, "-" for standard input) as velmfeed
// --xmltv reads it; its warnings in 'warnings'.
bool readChannels(const std::string& path, std::vector<ListedChannel>& out, std::vector<std::string>& warnings,
                  std::string* error)
{
    ChannelCollector collect;
    // On failure 'out' is left as it was; the warnings gathered so far still reach the caller,
    // which prints them before the error.
    if (!readXmltvListing(path, collect, warnings, error))
        return false;
    out = collect.channels();
    return true;
}

// A text on one line of the map: control characters (line breaks among them)
// as blanks, blanks around it dropped.
std::string oneLine(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        // Bytes below 0x20 and DEL become blanks, while bytes of 0x80 and up pass untouched, so
        // UTF-8 survives: "\tOne\nTV " becomes " One TV " and then "One TV".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    const size_t from = out.find_first_not_of(' ');
    if (from == std::string::npos)
        return std::string();
    // find_last_not_of cannot fail here, since a non-blank was found at 'from'.
    return out.substr(from, out.find_last_not_of(' ') - from + 1);
}

std::string quoted(const std::string& text)
{
    return "\"" + oneLine(text) + "\"";
}

std::string quotedList(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + quoted(n);
    return out;
}

// Characters on a terminal, near enough: UTF-8 lead bytes.
size_t shownWidth(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string padded(const std::string& text, size_t width)
{
    const size_t shown = shownWidth(text);
    // Text already wider than 'width' comes back unpadded, so its row runs past the column rather
    // than being cut.
    return text + std::string(shown < width ? width - shown : 0, ' ');
}

std::string utcMinute(int64_t t)
{
    const time_t tt = static_cast<time_t>(t);
    struct tm tm;
    char text[32];
    // "?" when the time cannot be broken down or formatted. A good result is 16 characters, the
    // width reportLines pads the date columns to.
    if (!gmtime_r(&tt, &tm) || !strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm))
        return "?";
    return text;
}

// A channel id a map line can carry: its first word, not a comment.
bool mappableId(const std::string& id)
{
    // readChannelMap takes the id as its line's first whitespace-separated word and skips lines
    // whose first word starts with #. Any other id would be split or dropped, so such a channel
    // gets a comment and no line.
    return !id.empty() && id[0] != '#' && id.find_first_of(" \t\n\v\f\r") == std::string::npos;
}

// exact and normalised are sure and become live map lines; ambiguous and unmatched are written
// commented out.
enum class Sureness { exact, normalised, ambiguous, unmatched };

// What the map says of one channel.
struct Proposal {
    Sureness sureness = Sureness::unmatched;
    std::vector<size_t> services;  // the service, or the candidates
    std::string match;             // how the names matched: "\"X\" (exact)", "listed ... (normalised)"
    std::string why;               // the comment above its line(s)
};

// One counter per Sureness, filled in channelsCommand from the proposals.
struct Counts {
    size_t exact = 0, normalised = 0, ambiguous = 0, unmatched = 0;
};

// Without any source every channel is unmatched, so the per-level tally gives way to the "to fill
// in" line.
std::string summaryLine(size_t channels, const Counts& c, bool haveServices)
{
    if (!haveServices)
        return format("%zu channels, all to fill in: no capture (--from-ts FILE.ts) named their services", channels);
    return format("%zu channels: %zu exact, %zu by normalised name, %zu ambiguous, %zu unmatched", channels, c.exact,
                  c.normalised, c.ambiguous, c.unmatched);
}

// ", HD set aside", ", HD and 4K set aside": the quality marks a match at the
// normalised level passed over, for the comment to say so; empty without.
std::string setAsideText(const NameMatch& m)
{
    std::string out;
    for (size_t i = 0; i < m.setAside.size(); ++i)
        out += (i == 0 ? ", " : i + 1 == m.setAside.size() ? " and " : ", ") + m.setAside[i];
    return m.setAside.empty() ? out : out + " set aside";
}

// Two passes: the first grades each channel on its own, and the second settles services that
// several sure channels claim. out[i] belongs to channels[i].
std::vector<Proposal> propose(const std::vector<ListedChannel>& channels, const std::vector<DvbService>& services,
                              bool haveServices)
{
    // Parallel to 'services', so the indices in the match result index 'services' directly.
    std::vector<std::string> serviceNames;
    for (const DvbService& s : services)
        serviceNames.push_back(s.name);
    std::vector<Proposal> out(channels.size());
    // Only single-candidate matches (exact or normalised) claim; ambiguous channels are already
    // commented out.
    std::map<size_t, std::vector<size_t>> claims;  // service -> channels sure of it
    for (size_t i = 0; i < channels.size(); ++i) {
        const ListedChannel& c = channels[i];
        Proposal& p = out[i];
        // Checked first, even without services: such a channel stays unmatched and mapText writes
        // it no line.
        if (!mappableId(c.id)) {
            p.why = "unmatched: the channel id " + quoted(c.id) +
                    " holds blanks or starts with #: a channel map cannot name it";
            continue;
        }
        if (!haveServices) {
            p.why = "to fill in: " + (c.names.empty() ? std::string("no display name") : quotedList(c.names));
            continue;
        }
        // Only the fields read below are used: services (indices into serviceNames), level,
        // listedName, setAside and otherShifts.
        const NameMatch m = matchServiceName(c.names, serviceNames);
        p.services = m.services;
        if (m.services.empty()) {
            p.why = "unmatched: no service named " + (c.names.empty() ? std::string("(no display name)")
                                                                      : quotedList(c.names)) +
                    ", not even after normalisation";
            // "ITV" and "ITV +1" are two channels an hour apart: saying so
            // tells why the look-alike is not proposed.
            std::vector<std::string> shifted;
            for (size_t s : m.otherShifts)
                shifted.push_back(services[s].name);
            if (shifted.size() == 1)
                p.why += " (service " + quoted(shifted[0]) + " runs at another time shift: not this channel)";
            else if (!shifted.empty())
                p.why += " (services " + quotedList(shifted) + " run at other time shifts: not this channel)";
        } else if (m.services.size() > 1) {
            // All candidates stay in p.services; mapText writes each as a commented-out line, and
            // uncommenting one picks it.
            p.sureness = Sureness::ambiguous;
            const std::string how = m.level == NameLevel::normalised ? " (after normalisation" + setAsideText(m) + ")" : "";
            p.why = format("ambiguous: %zu services are named %s%s: remove the # of the one to keep",
                           m.services.size(), quoted(m.listedName).c_str(), how.c_str());
        } else if (m.level == NameLevel::exact) {
            p.sureness = Sureness::exact;
            p.why = "exact: " + quoted(m.listedName);
            // 'match' is kept for the second pass, which puts it at the head of the conflict
            // message when this channel is demoted.
            p.match = quoted(m.listedName) + " (exact)";
        } else {
            p.sureness = Sureness::normalised;
            const std::string names = "listed " + quoted(m.listedName) + " ~ service " + quoted(services[m.services[0]].name);
            p.why = "normalised" + setAsideText(m) + ": " + names;
            p.match = names + " (normalised" + setAsideText(m) + ")";
        }
        // Reaching here with one service means the proposal was exact or normalised.
        if (m.services.size() == 1)
            claims[m.services[0]].push_back(i);
    }
    // A service two channels are sure of goes to the one that names it
    // exactly, if only one does; the others are left to decide.
    for (const auto& claim : claims) {
        const std::vector<size_t>& by = claim.second;
        if (by.size() < 2)
            continue;
        // keeper means something only when exact is 1. Say channels 2 (exact) and 5 (normalised)
        // both claim service 7: exact is 1 and keeper is 2, so channel 5 is demoted with a message
        // naming channel 2. If both were exact, exact is 2 and both are demoted, each naming the
        // other.
        size_t exact = 0, keeper = 0;
        for (size_t i : by) {
            if (out[i].sureness == Sureness::exact) {
                ++exact;
                keeper = i;
            }
        }
        for (size_t i : by) {
            if (exact == 1 && i == keeper)
                continue;
            std::string others;
            for (size_t j : by) {
                if (j != i)
                    others += (others.empty() ? "" : ", ") + channels[j].id;
            }
            out[i].why = "ambiguous: " + out[i].match + ", but " +
                         (exact == 1 ? "channel " + channels[keeper].id +
                                           " names that service exactly: to give it to this channel instead, "
                                           "remove the # and put one before " + channels[keeper].id + "'s line"
                                     : "channels " + others + " name that service too: remove the # of the one "
                                           "to keep");
            // The demoted channel keeps its single service, so mapText writes that line commented
            // out while the keeper's line stays live.
            out[i].sureness = Sureness::ambiguous;
        }
    }
    return out;
}

std::string hex4(int v)
{
    // Map notation, four uppercase hex digits: 8244 gives "0x2034".
    return format("0x%04X", v);
}

// Where the services come from: a capture (--from-ts) or a receiver's service
// list (--from-services), in the command line's order.
struct Source {
    // 'capture' selects the reader: readCaptureServices fills the whole scan, readServiceList only
    // scan.services.
    std::string path;
    bool capture = false;
    ServiceScan scan;  // a service list's services in scan.services
};

// The services of all the sources, one per ONID/TSID/SID, in that order. A
// service several sources describe (a package's services, announced in the
// SDT other of every transponder) is counted once, with the first
// description, unless a later one names it where that did not, or comes from
// the SDT actual of its own transport stream; 'shared' counts the services
// more than one source gives.
std::vector<DvbService> mergedServices(const std::vector<Source>& sources, size_t& shared)
{
    // Unnamed from SDT other 0, unnamed actual 1, named other 2, named actual 3. A later
    // description replaces the kept one only on a strictly higher rank, so ties keep the first.
    const auto rank = [](const DvbService& s) { return (s.name.empty() ? 0 : 2) + (s.actual ? 1 : 0); };
    // The tuple key's ordering gives the ONID, TSID, SID order of the result.
    std::map<std::tuple<int, int, int>, DvbService> merged;
    // A set, so a service that three sources give still counts once in 'shared'.
    std::set<std::tuple<int, int, int>> again;
    for (const Source& source : sources) {
        for (const DvbService& s : source.scan.services) {
            const auto key = std::make_tuple(s.onid, s.tsid, s.sid);
            // emplace leaves an existing entry alone and returns it, for the rank comparison
            // below.
            const auto kept = merged.emplace(key, s);
            if (kept.second)
                continue;
            again.insert(key);
            if (rank(s) > rank(kept.first->second))
                kept.first->second = s;
        }
    }
    shared = again.size();
    std::vector<DvbService> out;
    for (auto& s : merged)
        out.push_back(std::move(s.second));
    return out;
}

// "1 capture", "2 captures and 1 service list"; with 'the', "the capture",
// "the captures and the service list".
std::string sourcesText(const std::vector<Source>& sources, bool the)
{
    size_t captures = 0, lists = 0;
    for (const Source& s : sources)
        ++(s.capture ? captures : lists);
    const auto part = [&](size_t n, const char* what) {
        // With 'the' no count is shown and the plural still follows n: two captures and one list
        // give "the captures and the service list".
        return (the ? std::string("the ") : std::to_string(n) + " ") + what + (n == 1 ? "" : "s");
    };
    if (!lists)
        return part(captures, "capture");
    if (!captures)
        return part(lists, "service list");
    return part(captures, "capture") + " and " + part(lists, "service list");
}

// The listing table and what each source held, one line each.
std::vector<std::string> reportLines(const std::vector<ListedChannel>& channels, const std::string& listing,
                                     const std::vector<Source>& sources, size_t services, size_t shared,
                                     const std::string& summary)
{
    // Starts at 7, the width of the "channel" heading.
    size_t idWidth = 7;
    for (const ListedChannel& c : channels)
        idWidth = std::max(idWidth, shownWidth(oneLine(c.id)));
    std::vector<std::string> out;
    out.push_back(listingName(listing) + ": " + std::to_string(channels.size()) + " channels");
    out.push_back(padded("channel", idWidth) + "  programmes  first start       last start        display names");
    for (const ListedChannel& c : channels) {
        const bool any = c.programmes > 0;
        // %10llu right-aligns the count under the 10-character "programmes" heading; both dates
        // are padded to 16, the width of "YYYY-MM-DD HH:MM".
        out.push_back(padded(oneLine(c.id), idWidth) + format("  %10llu  ", static_cast<unsigned long long>(c.programmes)) +
                      padded(any ? utcMinute(c.first) : "-", 16) + "  " + padded(any ? utcMinute(c.last) : "-", 16) +
                      "  " + quotedList(c.names));
    }
    for (const Source& source : sources) {
        const ServiceScan& scan = source.scan;
        if (!source.capture) {
            out.push_back(format("%s: %zu services in a service list", source.path.c_str(), scan.services.size()));
            continue;
        }
        // Only captures have table, packet and sync counts; a service list is reported just by its
        // number of services.
        std::string line = format("%s: %zu services in %llu service description table%s (%llu packets",
                                  source.path.c_str(), scan.services.size(),
                                  static_cast<unsigned long long>(scan.sdtTables), scan.sdtTables == 1 ? "" : "s",
                                  static_cast<unsigned long long>(scan.packets));
        if (scan.syncLosses == 1)
            line += ", lost sync once";
        else if (scan.syncLosses)
            line += format(", lost sync %llu times", static_cast<unsigned long long>(scan.syncLosses));
        // The 64 MiB wording matches the usage text; the cap itself is applied by the capture
        // reader.
        if (scan.capped)
            line += ", the first 64 MiB";
        out.push_back(line + ")");
    }
    // Only with more than one source; 'services' is the merged count, after shared services are
    // counted once.
    if (sources.size() > 1) {
        std::string line = format("%s: %zu services", sourcesText(sources, false).c_str(), services);
        if (shared)
            line += format(" (%zu of them in more than one, counted once)", shared);
        out.push_back(line);
    }
    out.push_back(summary);
    return out;
}

// Builds the header, the report as comments, a comment and line(s) for each channel, then the
// services no live line takes.
std::string mapText(const std::vector<ListedChannel>& channels, const std::vector<Proposal>& proposals,
                     const std::vector<DvbService>& services, const std::vector<Source>& sources,
                     const std::vector<std::string>& report)
{
    std::string out =
        "# Channel map for velmfeed --xmltv LISTING --channels MAP, made by velmfeed channels.\n"
        "# One line a channel: XMLTV channel id, ONID, TSID, SID, service name. Lines\n"
        "# starting with # are left out: for a channel without a sure service, remove the\n"
        "# # of the line to keep and fill in its numbers where they read 0x????.\n"
        "#\n";
    for (const std::string& line : report)
        out += "# " + line + "\n";
    // Starts at 0, unlike the table's 7, because the map's id column has no heading.
    size_t idWidth = 0;
    for (const ListedChannel& c : channels)
        idWidth = std::max(idWidth, shownWidth(oneLine(c.id)));
    const auto line = [&](const std::string& id, const std::string& numbers, const std::string& name) {
        return padded(id, idWidth) + "  " + numbers + " " + name + "\n";
    };
    // Only sure proposals take a service, so the candidates of commented-out lines still appear in
    // the closing list.
    std::vector<bool> taken(services.size(), false);
    for (size_t i = 0; i < channels.size(); ++i) {
        const ListedChannel& c = channels[i];
        const Proposal& p = proposals[i];
        // The comment is written even for an unmappable id, which then gets no line.
        out += "\n# " + oneLine(p.why) + "\n";
        if (!mappableId(c.id))
            continue;
        const bool sure = p.sureness == Sureness::exact || p.sureness == Sureness::normalised;
        for (size_t s : p.services) {
            const DvbService& d = services[s];
            // Sure proposals give live lines; every other candidate is prefixed with "# " so
            // readChannelMap skips it until edited.
            out += (sure ? "" : "# ") +
                   line(c.id, hex4(d.onid) + " " + hex4(d.tsid) + " " + hex4(d.sid), oneLine(d.name));
            taken[s] = taken[s] || sure;
        }
        if (p.services.empty()) {
            // Falls back to the id when there are no display names or the first is blank once put
            // on one line.
            const std::string name = c.names.empty() ? c.id : oneLine(c.names[0]);
            out += "# " + line(c.id, "0x???? 0x???? 0x????", name.empty() ? c.id : name);
        }
    }
    // The heading is written once, before the first untaken service, and not at all when every
    // service is taken or there are none.
    bool header = false;
    for (size_t s = 0; s < services.size(); ++s) {
        if (taken[s])
            continue;
        if (!header)
            out += "\n# Services of " + sourcesText(sources, true) + " no line above takes (ONID TSID SID name):\n";
        header = true;
        const DvbService& d = services[s];
        out += "#   " + hex4(d.onid) + " " + hex4(d.tsid) + " " + hex4(d.sid) + " " +
               (d.name.empty() ? std::string("(no name)") : oneLine(d.name)) + "\n";
    }
    return out;
}

void usage(FILE* to)
{
    fputs("Usage: velmfeed channels [OPTION]... LISTING\n"
          "Lists the channels of an XMLTV listing (a file, or - for standard input; plain or\n"
          "packed with gzip, bzip2 or xz): id, programmes, first and last programme start\n"
          "(UTC), display names. Writes a channel map for velmfeed --xmltv --channels to\n"
          "complete, with that table as comments: one line a channel, commented out to fill\n"
          "in. With --from-ts, a few seconds of a transponder recorded by any DVB tool\n"
          "(188-byte transport stream packets), or --from-services, a receiver's service\n"
          "list, each channel gets the service whose name is one of its display names,\n"
          "exactly or after normalisation (case, accents, blanks, punctuation, and the\n"
          "marks HD/SD/UHD/4K, which the comment then names; never a time shift such as\n"
          "+1: a +1 channel is only ever a +1 service); a comment above each line says how\n"
          "sure that is. A name several services carry, or a service several channels\n"
          "name, stays commented out with its candidates.\n"
          "\n"
          "Options:\n"
          "      --from-ts=FILE.ts       a capture to take services from (the first 64 MiB);\n"
          "                              again for each transponder of a package\n"
          "      --from-services=FILE    a receiver's service list to take services from\n"
          "                              ('ONID TSID SID NAME' lines, as velmfeed --services\n"
          "                              writes it); with captures, their services merged\n"
          "      --out=MAP               write the map to MAP (whole, then renamed into\n"
          "                              place) and the table to standard output; without,\n"
          "                              the map goes to standard output\n"
          "  -h, --help                  print this help and exit\n"
          "  -V, --version               print the version and exit\n",
          to);
}

// An empty 'what' is passed when getopt_long has already printed its own message.
int badUsage(const std::string& what) { return usageError(kProgram, what); }

int failure(const std::string& why)
{
    fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    // Exit status 1, for errors reading or writing.
    return 1;
}

}  // namespace

// Options first, then the listing, then each source in order. The first failure ends the command
// before anything is written to standard output.
int channelsCommand(int argc, char** argv, const char* version)
{
    // getopt_long names the program by argv[0] in its messages.
    static char programName[] = "velmfeed channels";
    // A copy, so argv[0] can be replaced without touching the caller's array; the nullptr
    // terminator is appended and left out of the count passed to getopt_long.
    std::vector<char*> args(argv, argv + argc);
    if (args.empty())
        args.push_back(programName);
    args[0] = programName;
    args.push_back(nullptr);
    static const struct option longOptions[] = {
        {"from-ts", required_argument, nullptr, 't'},
        {"from-services", required_argument, nullptr, 's'},
        {"out", required_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<Source> sources;
    std::string outPath;
    bool haveOut = false;
    // 0 makes GNU getopt_long start over and reset its internal state, which matters if options
    // were parsed earlier in the same process.
    optind = 0;
    opterr = 1;
    int option;
    // Long options without a short form return 't', 's' and 'o'; only -h and -V exist as short
    // options.
    while ((option = getopt_long(static_cast<int>(args.size()) - 1, args.data(), "hV", longOptions, nullptr)) != -1) {
        switch (option) {
        case 'h':
            usage(stdout);
            return 0;
        case 'V':
            printf("velmfeed %s\n", version);
            return 0;
        case 't':
        case 's':
            // Sources keep command-line order, which decides which description mergedServices
            // keeps on a tie.
            sources.push_back(Source{optarg, option == 't', ServiceScan()});
            if (sources.back().path.empty())
                return badUsage(option == 't' ? "--from-ts needs a file name" : "--from-services needs a file name");
            break;
        case 'o':
            // A repeated --out keeps the last one.
            outPath = optarg;
            haveOut = true;
            if (outPath.empty())
                return badUsage("--out needs a file name");
            break;
        default:  // getopt_long has said what is wrong
            return badUsage("");
        }
    }
    // GNU getopt_long moves operands behind the options, so they start at optind; the appended
    // nullptr is not counted.
    const int operands = static_cast<int>(args.size()) - 1 - optind;
    if (operands == 0)
        return badUsage("missing LISTING (an XMLTV file, or - for standard input)");
    if (operands > 1)
        return badUsage(std::string("extra operand '") + args[optind + 1] + "'");
    const std::string listingPath = args[optind];

    std::vector<ListedChannel> channels;
    std::vector<std::string> warnings;
    std::string error;
    // Warnings are printed even when the read fails, before its error.
    const bool read = readChannels(listingPath, channels, warnings, &error);
    for (const std::string& w : warnings)
        fprintf(stderr, "%s: warning: %s\n", kProgram, w.c_str());
    if (!read)
        return failure(error);

    for (Source& source : sources) {
        if (!source.capture) {
            if (!readServiceList(source.path, source.scan.services, &error))
                return failure(error);
            continue;
        }
        if (!readCaptureServices(source.path, source.scan, &error))
            return failure(error);
        if (source.scan.capped)
            fprintf(stderr, "%s: warning: %s: read the first 64 MiB only (a few seconds of a transponder are enough)\n",
                    kProgram, source.path.c_str());
    }
    size_t shared = 0;
    const std::vector<DvbService> services = mergedServices(sources, shared);

    // A source that yields no services still counts as having services, so every channel is then
    // graded unmatched by name.
    const std::vector<Proposal> proposals = propose(channels, services, !sources.empty());
    Counts counts;
    // Each proposal has exactly one sureness, so each adds 1 to exactly one counter.
    for (const Proposal& p : proposals) {
        counts.exact += p.sureness == Sureness::exact;
        counts.normalised += p.sureness == Sureness::normalised;
        counts.ambiguous += p.sureness == Sureness::ambiguous;
        counts.unmatched += p.sureness == Sureness::unmatched;
    }
    // Built once: it goes into the map's header and, with --out, to standard output.
    const std::vector<std::string> report = reportLines(channels, listingPath, sources, services.size(), shared,
                                                        summaryLine(channels.size(), counts, !sources.empty()));
    const std::string map = mapText(channels, proposals, services, sources, report);
    if (!haveOut) {
        fwrite(map.data(), 1, map.size(), stdout);
    } else {
        // The map is written before the table is printed, so a failed write prints no table.
        if (!writeWholeFile(outPath, map, &error))
            return failure(error);
        for (const std::string& line : report)
            printf("%s\n", line.c_str());
    }
    // Catches write errors on either path, including a map sent to standard output.
    if (fflush(stdout) != 0 || ferror(stdout))
        return failure(std::string("cannot write standard output: ") + strerror(errno));
    return 0;
}

}  // namespace feed
