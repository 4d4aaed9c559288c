// The DVB core, in the part the plug-ins use: the list of known services, read
// from the receiver's service list file.
//
// File format, one service per line: original network id, transport stream id,
// service id (decimal, or hexadecimal after 0x) and the service's name, separated
// by blanks; "#" starts a comment line.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "emu/service_list.h"
#include "host/edvb.h"
#include "host/estring.h"

namespace {
// Packs the three ids into one 64-bit map key, each masked to 16 bits: onid in bits 32 to 47, tsid
// in bits 16 to 31, sid in bits 0 to 15. For example, onid 1, tsid 2 and sid 3 give 0x100020003,
// so the map is ordered by onid, then tsid, then sid.
uint64_t keyOf(int onid, int tsid, int sid)
{
    return (static_cast<uint64_t>(onid & 0xFFFF) << 32) | (static_cast<uint64_t>(tsid & 0xFFFF) << 16) |
           static_cast<uint64_t>(sid & 0xFFFF);
}
}  // namespace

// The service map and the mutex that searchService, load and keys all take before touching it.
struct eTransponderList::Services {
    std::mutex mutex;
    std::map<uint64_t, eService> byKey;
};

eTransponderList::eTransponderList() : services_(new Services) {}
eTransponderList::~eTransponderList() { delete services_; }

eService* eTransponderList::searchService(const eServiceReference& ref)
{
    // Only DVB references are looked up. data[3], data[2] and data[1] are read as onid, tsid and
    // sid, the same order keyOf expects.
    if (ref.type != eServiceReference::idDVB)
        return nullptr;
    std::lock_guard<std::mutex> lock(services_->mutex);
    auto it = services_->byKey.find(keyOf(ref.data[3], ref.data[2], ref.data[1]));
    return it == services_->byKey.end() ? nullptr : &it->second;
}

// The first eDVB constructed becomes the instance, and a destructor clears it only when it is that
// one.
eDVB* eDVB::instance = nullptr;

eTransponderList* eDVB::getTransponders() { return transponders_; }

eDVB::eDVB() : transponders_(new eTransponderList)
{
    if (!instance)
        instance = this;
    // The count that load returns is not used here; a missing file leaves the service list empty.
    eTransponderListAccess::load(*transponders_, emu::kServiceListFile);
}

eDVB::~eDVB()
{
    if (instance == this)
        instance = nullptr;
    delete transponders_;
}

// Parses into a local map and swaps it in under the lock at the end, so a lookup sees either the
// old list or the complete new one. A file that cannot be opened returns 0 and leaves the list as
// it was. When two lines give the same three ids, the later line wins.
int eTransponderListAccess::load(eTransponderList& list, const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return 0;
    std::map<uint64_t, eService> services;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream fields(line);
        std::string onid, tsid, sid;
        fields >> onid >> tsid >> sid;
        std::string name;
        // The name is the rest of the line after the blanks and may be empty.
        std::getline(fields >> std::ws, name);
        char* end[3] = {nullptr, nullptr, nullptr};
        // Base 0 accepts decimal and 0x hexadecimal, and also reads a leading 0 as octal, so "010"
        // gives 8.
        long v[3] = {strtol(onid.c_str(), &end[0], 0), strtol(tsid.c_str(), &end[1], 0),
                     strtol(sid.c_str(), &end[2], 0)};
        // A non-empty sid means all three fields were present, and each end pointer at the
        // terminator means the whole token was a number. The range test then refuses, for example,
        // 65536 or -1.
        bool ok = !sid.empty() && !*end[0] && !*end[1] && !*end[2];
        for (long x : v)
            ok = ok && x >= 0 && x <= 0xFFFF;
        if (!ok) {
            eDebug("[host] %s:%d: not a service line: %s", path.c_str(), lineNo, line.c_str());
            continue;
        }
        services[keyOf(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]))] = eService(name);
    }
    std::lock_guard<std::mutex> lock(list.services_->mutex);
    list.services_->byKey.swap(services);
    return static_cast<int>(list.services_->byKey.size());
}

std::vector<uniqueEPGKey> eTransponderListAccess::keys(eTransponderList& list)
{
    std::lock_guard<std::mutex> lock(list.services_->mutex);
    std::vector<uniqueEPGKey> out;
    // Each key is unpacked into sid, onid and tsid, passed in that argument order, and the results
    // come out in the map's key order.
    for (auto& [key, service] : list.services_->byKey)
        out.emplace_back(static_cast<int>(key & 0xFFFF), static_cast<int>((key >> 32) & 0xFFFF),
                         static_cast<int>((key >> 16) & 0xFFFF));
    return out;
}
