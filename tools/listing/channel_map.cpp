/*
 * Parses channel map text into a ChannelMap and turns service ids to and from the map's
 * hexadecimal notation. readChannelMap hands readLines a callback that returns an empty string to
 * accept or skip a line and a reason to reject it. Accepted lines fill byChannel and order
 * together. The set of services is local, so uniqueness holds within one call.
 */
#include "tools/listing/channel_map.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <tuple>

#include "tools/listing/text_checks.h"

namespace feed {
namespace {

// Signs are rejected first because strtol would accept them. Base 0 takes 0x hex and decimal, and
// a leading 0 reads as octal: "010" gives 8. An empty word, as >> leaves when the line runs out,
// fails.
bool number(const std::string& s, int& out)
{
    char* end = nullptr;
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return false;
    long v = strtol(s.c_str(), &end, 0);
    // A non-empty *end rejects trailing characters, as in "0x12G".
    if (*end || v < 0 || v > 0xFFFF)
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

bool readChannelMap(const std::string& text, ChannelMap& out, std::string* error)
{
    std::set<std::tuple<int, int, int>> services;
    return readLines(
        text,
        [&](const std::string& line, int) -> std::string {
            std::istringstream words(line);
            std::string id, a, b, c;
            // The first word decides: no word (a blank line) or a # anywhere after leading blanks
            // skips the line.
            if (!(words >> id) || id[0] == '#')
                return std::string();
            words >> a >> b >> c;
            Service s;
            if (!number(a, s.onid) || !number(b, s.tsid) || !number(c, s.sid)) {
                // A proposal of velmfeed channels whose "#" went before its numbers were known.
                if (a == "0x????" || b == "0x????" || c == "0x????")
                    return "its numbers are still to fill in where they read 0x????: fill them in, or put the # back";
                return "expected CHANNEL-ID ONID TSID SID NAME, numbers 0 to 65535 (0x hexadecimal or decimal)";
            }
            // The name is the rest of the line, leading blanks dropped; inner blanks are kept and
            // trailing blanks and tabs trimmed below.
            std::getline(words >> std::ws, s.name);
            while (!s.name.empty() && (s.name.back() == ' ' || s.name.back() == '\t'))
                s.name.pop_back();
            if (s.name.empty())
                return "channel \"" + id + "\" needs a service name";
            if (out.byChannel.count(id))
                return "channel \"" + id + "\" is mapped twice";
            if (!services.insert({s.onid, s.tsid, s.sid}).second)
                return "channel \"" + id + "\" maps to a service another channel has";
            out.byChannel[id] = s;
            out.order.push_back(id);
            return std::string();
        },
        error);
}

std::string serviceIds(int onid, int tsid, int sid)
{
    char text[32];
    // Each id is masked to 16 bits, so 0x12345 prints as "0x2345" and the text always fits.
    snprintf(text, sizeof text, "0x%04X 0x%04X 0x%04X", onid & 0xFFFF, tsid & 0xFFFF, sid & 0xFFFF);
    return text;
}

bool readServiceIds(const std::string& text, int& onid, int& tsid, int& sid)
{
    int* const ids[] = {&onid, &tsid, &sid};
    const char* p = text.c_str();
    for (int* id : ids) {
        while (*p == ' ' || *p == '\t')
            ++p;
        // A digit is required first, which rejects signs and blanks that strtoul would otherwise
        // accept.
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        char* end = nullptr;
        errno = 0;
        // The base is chosen explicitly, so "010" reads as ten here, unlike number() above.
        const unsigned long v = strtoul(p, &end, (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) ? 16 : 10);
        if (errno || end == p || v > 0xFFFF)
            return false;
        *id = static_cast<int>(v);
        p = end;
        while (*p == ' ' || *p == '\t')
            ++p;
        // One separator may follow each of the first two numbers, so "1/2/3" and "0x1 : 0x2 , 3"
        // both read; after sid only the end of the text is accepted.
        if (id != &sid && (*p == '/' || *p == ':' || *p == ','))
            ++p;
    }
    return *p == '\0';
}

}  // namespace feed
