// The cached index of each URL group in the cache folder: written when a
// downloaded index lists other files than before, read back when the worker
// starts so that the guide loads from local copies before anything is fetched.
// A keyed group's cached index is its last complete signed edition: written
// once that edition's files are all loaded, it names the edition and the key
// that signed it, and at start it is used only when that key is still one of
// the group's. What no key of the group accepts is removed with its stored
// copies, and the guide is cleared before anything loads: events of an edition
// taken before a key was added, or signed with a key since removed, never
// stay in the receiver's guide.
#include <unistd.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "epg/plugin/epg_plugin.h"
#include "epg/shared/local_file.h"
#include "epg/shared/xml_file.h"
#include "epg/shared/xml_text.h"
#include "epg/shared/xsd_datetime.h"

namespace {

eString cachedIndexPath(const eString& folder, unsigned int groupID)
{
    eString path;
    path.sprintf("%s/velmepgfileinfo.%08x.xml", folder.c_str(), groupID);
    return path;
}

const char* compressText(EPGFileCompression c)
{
    switch (c) {
    case compressBzip2: return "bzip2";
    case compressGzip: return "gzip";
    default: return "none";
    }
}

eString timeText(time_t t)
{
    char buf[32];
    long value = static_cast<long>(t);
    if (format_xsd_datetime_gmt(&value, buf, sizeof buf) == 0)
        buf[0] = '\0';
    return buf;
}

const char kHexDigits[] = "0123456789abcdef";

// A key as the cached index names it: its number and its bytes, in hexadecimal.
eString keyText(const SignifyPublicKey& key)
{
    eString text;
    for (size_t i = 0; i < sizeof key.keyNumber + sizeof key.key; ++i) {
        const unsigned char b = i < sizeof key.keyNumber ? key.keyNumber[i] : key.key[i - sizeof key.keyNumber];
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 15];
    }
    return text;
}

// The "SignedBy" element after "Expires": the key's text.
const char* signerText(XMLTreeParser* parser)
{
    const XMLTreeNode* root = parser ? parser->RootNode() : 0;
    const XMLTreeNode* epg = root ? root->GetChild() : 0;
    const XMLTreeNode* node = epg ? epg->GetChild() : 0;
    for (; node; node = node->GetNext()) {
        const char* type = node->GetType();
        if (type && strcmp(type, "SignedBy") == 0)
            return node->GetData() ? node->GetData() : "";
    }
    return 0;
}

}  // namespace

void eVelmEPGPlugin::saveEPGFileInfosCache(unsigned int groupID, const SignedIndexEdition* edition)
{
    const unsigned int crc = getEPGFileInfosCRC(epgFileInfos);
    if (crc == 0)
        return;
    unsigned int& known = fileInfosCRCs[groupID];
    if (known == crc && (!edition || cachedEditions_[groupID] == edition->published))
        return;
    eDebug("[VelmEPG] saving epg file info cache...");
    const eString path = cachedIndexPath(config.settings().epgCacheFolder, groupID);
    // Addresses and md5 texts are escaped, so that an address with "&" reads
    // back as it was written.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Velmora>\n\t<EPG>\n\t\t<Version>1</Version>\n"
                       "\t\t<EPGFiles>\n";
    for (std::list<EPGFileInfo>::const_iterator it = epgFileInfos.begin(); it != epgFileInfos.end(); ++it) {
        const EPGFileInfo& info = *it;
        text += "\t\t\t<EPGFile>\n\t\t\t\t<URL>" + xmlEscape(info.url) + "</URL>\n";
        text += eString().sprintf("\t\t\t\t<Size>%d</Size>\n", info.size);
        text += "\t\t\t\t<MD5>" + xmlEscape(info.md5) + "</MD5>\n";
        text += std::string("\t\t\t\t<Compress>") + compressText(info.compress) + "</Compress>\n";
        text += "\t\t\t\t<StartTime>" + timeText(info.startTime) + "</StartTime>\n";
        text += "\t\t\t\t<EndTime>" + timeText(info.endTime) + "</EndTime>\n\t\t\t</EPGFile>\n";
    }
    text += "\t\t</EPGFiles>\n";
    if (edition)
        text += "\t\t<Published>" + timeText(static_cast<time_t>(edition->published)) + "</Published>\n\t\t<Expires>" +
                timeText(static_cast<time_t>(edition->expires)) + "</Expires>\n\t\t<SignedBy>" +
                keyText(edition->signer) + "</SignedBy>\n";
    text += "\t</EPG>\n</Velmora>\n";
    // Written whole into a new file, synced, then renamed over the old one: a
    // full disk or a power cut leaves the index cached before, never a cut
    // one, and a link planted at the name is replaced, not followed.
    if (!writeWholeFile(path, text)) {
        eDebug("[VelmEPG] failed to save epg file info cache. error code: %d", errno);
        return;
    }
    known = crc;
    if (edition)
        cachedEditions_[groupID] = edition->published;
    eDebug("[VelmEPG] epg file info cache saved.");
}

bool eVelmEPGPlugin::cachedIndexAccepted(const EPGInfoURLGroup& group, XMLTreeParser* parser,
                                         SignedIndexEdition& edition)
{
    const char* signer = signerText(parser);
    if (!signer || !readEditionTimes(parser, edition.published, edition.expires))
        return false;
    for (size_t i = 0; i < group.keys.size(); ++i)
        if (keyText(group.keys[i]) == signer) {
            edition.signer = group.keys[i];
            return true;
        }
    return false;
}

void eVelmEPGPlugin::loadEPGCache()
{
    const eString folder = config.settings().epgCacheFolder;
    const std::list<EPGInfoURLGroup> groups = config.urlGroups();
    editions_.load();
    // First what a keyed group's keys no longer accept goes, and the guide with
    // it, before anything of ours is loaded again.
    bool refused = false;
    for (std::list<EPGInfoURLGroup>::const_iterator it = groups.begin(); it != groups.end(); ++it) {
        const EPGInfoURLGroup& group = *it;
        const eString path = cachedIndexPath(folder, group.groupID);
        if (!group.keyed || !nameTaken(path))
            continue;
        // A file that is not ours is not loaded below either; only one of ours
        // can have put events into the guide.
        if (!usableFile(path))
            continue;
        XMLTreeParser* parser = parse_xml_flie(path.c_str());
        SignedIndexEdition edition;
        const bool accepted = parser && cachedIndexAccepted(group, parser, edition);
        delete parser;
        if (accepted)
            continue;
        eDebug("[VelmEPG] the cached index of group %08x is not signed with one of the group's keys: removed with "
               "its stored copies, not loaded",
               group.groupID);
        unlink(path.c_str());
        std::list<EPGFileInfo> none;
        deleteObsoletedEPGFiles(group.groupID, none);
        fileInfosCRCs.erase(group.groupID);
        cachedEditions_.erase(group.groupID);
        completeFiles_.erase(group.groupID);
        refused = true;
    }
    if (refused)
        clearEPG();
    for (std::list<EPGInfoURLGroup>::const_iterator it = groups.begin(); it != groups.end(); ++it) {
        const EPGInfoURLGroup& group = *it;
        if (stopRequested)
            return;
        const eString path = cachedIndexPath(folder, group.groupID);
        eDebug("[VelmEPG] loading cached epg data...");
        // Anyone may write into a shared cache folder (/tmp is the default): only
        // an index this receiver wrote itself names files to fetch and load.
        XMLTreeParser* parser = usableFile(path) ? parse_xml_flie(path.c_str()) : 0;
        if (!parser) {
            eDebug("[VelmEPG] failed to load cached epg data.");
            showSigning(group);
            continue;
        }
        epgFileInfos.clear();
        SignedIndexEdition edition;
        const bool signedEdition = group.keyed && cachedIndexAccepted(group, parser, edition);
        if ((!group.keyed || signedEdition) && parseEPGFileInfos(parser, eString())) {
            fileInfosCRCs[group.groupID] = getEPGFileInfosCRC(epgFileInfos);
            if (signedEdition) {
                cachedEditions_[group.groupID] = edition.published;
                completeFiles_[group.groupID] = epgFileInfos;
                // The edition cached here is complete: the editions file may
                // have lost its record (a new box, a damaged line).
                if (editions_.of(group).complete < edition.published) {
                    editions_.completed(group, edition.published, edition.expires);
                    editions_.save(groups);
                }
            }
            showSigning(group);
            // The guide loaded again at start is told as such, never as an update.
            status_.startLoadStarted(group.groupID);
            processEPGFiles(group.groupID, epgFileInfos);
            status_.startLoadEnded(group.groupID, static_cast<int64_t>(time(0)));
            logStartLoad(group.groupID);
            saveStatus();
        } else {
            showSigning(group);
        }
        delete parser;
    }
}
