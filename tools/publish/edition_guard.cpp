#include "tools/publish/edition_guard.h"

#include <fstream>
#include <sstream>

#include "eit/eit_codec.h"
#include "tools/check/feed_checker.h"
#include "tools/publish/feed_publisher.h"

namespace feed {
namespace {

std::string channelText(const Service& s)
{
    return "channel " + (s.name.empty() ? std::string() : "'" + s.name + "' ") + "(service " +
           std::to_string(s.onid) + "/" + std::to_string(s.tsid) + "/" + std::to_string(s.sid) + ")";
}

}  // namespace

std::set<ServiceKey> publishedServices(const std::string& folder, const std::string& indexName,
                                       const std::string& urlPrefix)
{
    std::set<ServiceKey> out;
    std::ifstream index(folder + "/" + indexName, std::ios::binary);
    if (!index)
        return out;
    std::stringstream text;
    text << index.rdbuf();
    for (const ListedFile& f : listedFiles(text.str(), urlPrefix)) {
        std::ifstream in(folder + "/" + f.name, std::ios::binary);
        if (!in)
            continue;
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::string data = bytes.str();
        if (f.compress != none && !unpackData(bytes.str(), f.compress, int64_t(1) << 30, data, nullptr))
            continue;
        const emu::eit::ReadResult read =
            emu::eit::readSections(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        for (const emu::eit::Section& s : read.sections)
            if (!s.events.empty())
                out.insert({s.originalNetworkId, s.transportStreamId, s.serviceId});
    }
    return out;
}

EditionFaults checkEdition(const Schedule& schedule, const std::set<ServiceKey>& published)
{
    std::set<ServiceKey> now;
    for (const Programme& p : schedule.programmes)
        now.insert({p.onid, p.tsid, p.sid});
    return checkEdition(schedule.services, now, !schedule.programmes.empty(), published);
}

EditionFaults checkEdition(const std::vector<Service>& services, const std::set<ServiceKey>& now, bool hasEvents,
                           const std::set<ServiceKey>& published)
{
    EditionFaults out;
    if (!hasEvents)
        out.wipes.push_back("the edition has no events: receivers would drop their whole guide");
    std::set<ServiceKey> seen;
    for (const Service& s : services) {
        const ServiceKey key{s.onid, s.tsid, s.sid};
        if (now.count(key) || !seen.insert(key).second)
            continue;
        if (published.count(key))
            out.wipes.push_back(channelText(s) + " has no programmes, and the published edition has: receivers "
                                                 "would drop its guide");
        else
            out.warnings.push_back(channelText(s) + " has no programmes");
    }
    return out;
}

}  // namespace feed
