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

bool number(const std::string& s, int& out)
{
    char* end = nullptr;
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return false;
    long v = strtol(s.c_str(), &end, 0);
    if (*end || v < 0 || v > 0xFFFF)
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

bool readChannelMap(const std::string& text, ChannelMap& out, std::string* error)
{
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    std::set<std::tuple<int, int, int>> services;
    auto bad = [&](const std::string& why) {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + why + ": " + quotedLine(line);
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t badAt = 0;
        if (!validUtf8(line, &badAt))
            return bad(invalidUtf8Text(line, badAt));
        std::istringstream words(line);
        std::string id, a, b, c;
        if (!(words >> id) || id[0] == '#')
            continue;
        words >> a >> b >> c;
        Service s;
        if (!number(a, s.onid) || !number(b, s.tsid) || !number(c, s.sid)) {
            // A proposal of velmfeed channels whose "#" went before its numbers were known.
            if (a == "0x????" || b == "0x????" || c == "0x????")
                return bad("its numbers are still to fill in where they read 0x????: fill them in, or put the # back");
            return bad("expected CHANNEL-ID ONID TSID SID NAME, numbers 0 to 65535 (0x hexadecimal or decimal)");
        }
        std::getline(words >> std::ws, s.name);
        while (!s.name.empty() && (s.name.back() == ' ' || s.name.back() == '\t'))
            s.name.pop_back();
        if (s.name.empty())
            return bad("channel \"" + id + "\" needs a service name");
        if (out.byChannel.count(id))
            return bad("channel \"" + id + "\" is mapped twice");
        if (!services.insert({s.onid, s.tsid, s.sid}).second)
            return bad("channel \"" + id + "\" maps to a service another channel has");
        out.byChannel[id] = s;
        out.order.push_back(id);
    }
    return true;
}

std::string serviceIds(int onid, int tsid, int sid)
{
    char text[32];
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
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        char* end = nullptr;
        errno = 0;
        const unsigned long v = strtoul(p, &end, (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) ? 16 : 10);
        if (errno || end == p || v > 0xFFFF)
            return false;
        *id = static_cast<int>(v);
        p = end;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (id != &sid && (*p == '/' || *p == ':' || *p == ','))
            ++p;
    }
    return *p == '\0';
}

}  // namespace feed
