// Downloading a group's index: its addresses are tried in the configured or a
// random order until one yields a valid index.
#include <unistd.h>

#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "epg/download/download_command.h"
#include "epg/plugin/epg_plugin.h"
#include "epg/shared/local_file.h"
#include "epg/download/mirror_draw.h"
#include "epg/shared/xml_file.h"

void eVelmEPGPlugin::fillEPGInfoURLQueue(std::vector<int>& queue, int count, EPGInfoURLGroupType type)
{
    queue.clear();
    for (int i = 0; i < count; ++i)
        queue.push_back(i);
    if (type != EPGInfoURLGroupRandom)
        return;
    srand(static_cast<unsigned>(time(0)));
    // 2 x count exchanges of two positions drawn as count x rand() / 2^31.
    for (int i = 0; i < 2 * count; ++i) {
        const int a = mirrorDraw(count, rand());
        const int b = mirrorDraw(count, rand());
        if (a != b)
            std::swap(queue[static_cast<size_t>(a)], queue[static_cast<size_t>(b)]);
    }
}

int eVelmEPGPlugin::loadEPGFileInfos(EPGInfoURLGroup* group)
{
    eDebug("[VelmEPG] updating epg info...");
    epgFileInfos.clear();
    eString file;
    file.sprintf("/tmp/velmepgfileinfo.%08x.xml", group->groupID);
    std::vector<int> queue;
    fillEPGInfoURLQueue(queue, static_cast<int>(group->urls.size()), group->type);
    bool answered = false;  // some address sent something, though no index that could be read
    // A keyed group: the last address whose index was refused for its
    // signature, and why; what the owner is told when no address is taken.
    GuideFailure refusal = failureNone;
    eString refusedURL;
    int64_t refusedExpiry = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
        const int entry = queue[i];
        if (redownloadRequested || stopRequested)
            return 0;
        const eString url = trimmedAddress(group->urls[static_cast<size_t>(entry)]);
        eDebug("[VelmEPG] downloading epg info, url=%s...", url.c_str());
        // Fetched into a new file of our own: a link planted at the fixed name is
        // never written through, and a failed or refused download leaves the
        // index fetched last as it was.
        eString fetched;
        const CommandEnd::Kind end = runInto(file, "/tmp", kIndexSizeCap, kIndexTime, url, fetchPlan(url, 15),
                                             fetched);
        if (end == CommandEnd::stopped)
            return 0;
        // A download file that cannot be made in /tmp fails this address like
        // any other failed download; the next address may still be tried.
        if (end != CommandEnd::finished) {
            eDebug("[VelmEPG] failed to download velmora epg info file!");
            continue;
        }
        // wget leaves an empty file behind when it fetched nothing: that is a
        // failed download, not a document that failed to parse.
        if (fileSize(fetched) <= 0) {
            eDebug("[VelmEPG] failed to download velmora epg info file!");
            unlink(fetched.c_str());
            continue;
        }
        answered = true;
        eDebug("[VelmEPG] epg info downloaded, parsing...");
        XMLTreeParser* parser = parse_xml_flie(fetched.c_str());
        if (!parser) {
            eDebug("[VelmEPG] failed to parse epg info file!");
            unlink(fetched.c_str());
            continue;
        }
        SignedIndexEdition edition;
        if (group->keyed) {
            const GuideFailure why = indexSignatureRefusal(*group, url, fetched, parser, edition);
            if (why != failureNone) {
                refusal = why;
                refusedURL = url;
                refusedExpiry = edition.expires;
                delete parser;
                unlink(fetched.c_str());
                continue;
            }
        }
        const int ok = parseEPGFileInfos(parser, eVelmEPGConfig::getBaseURL(url));
        delete parser;
        if (ok) {
            moveInto(fetched, file);
            status_.indexRead(group->groupID, url);
            if (group->keyed) {
                // Taken now that it has been read, and kept before its files
                // download: a power cut while they do must not let the next
                // start take an edition older than this one and newer than the
                // last complete one.
                takenEditions_[group->groupID] = edition;
                editions_.taken(*group, edition.published);
                editions_.save(config.urlGroups());
            }
            return 1;
        }
        epgFileInfos.clear();
        unlink(fetched.c_str());
    }
    if (redownloadRequested || stopRequested)
        return 0;
    if (refusal != failureNone)
        status_.failed(group->groupID, refusal, refusedURL, 0, static_cast<int64_t>(time(0)),
                       refusal == failureExpired ? refusedExpiry : 0);
    else if (!queue.empty())
        status_.failed(group->groupID, answered ? failureNoValidIndex : failureNoAddressAnswered, std::string(), 0,
                       static_cast<int64_t>(time(0)));
    return 0;
}
