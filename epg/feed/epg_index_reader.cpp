// Reading an EPG index: the records of its data files, and the fingerprint of a
// record list.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "epg/shared/crc32.h"
#include "epg/shared/number_text.h"
#include "epg/plugin/epg_plugin.h"
#include "epg/shared/xsd_datetime.h"
#include "host/estring.h"
#include "host/xmltree.h"

namespace {

// A null node or a node without a type never matches, so callers may pass what GetChild or GetNext
// returned without checking it first.
bool named(const XMLTreeNode* node, const char* name)
{
    const char* type = node ? node->GetType() : 0;
    return type && strcmp(type, name) == 0;
}

// The node must not be null; a node with no data reads as the empty text.
const char* textOf(const XMLTreeNode* node)
{
    const char* text = node->GetData();
    return text ? text : "";
}

// Only ASCII A to Z are changed and every other byte passes as it is, so "ABC123" gives "abc123".
eString lowerCase(const char* text)
{
    eString out = text;
    for (eString::iterator it = out.begin(); it != out.end(); ++it)
        if (*it >= 'A' && *it <= 'Z')
            *it = static_cast<char>(*it - 'A' + 'a');
    return out;
}

void readTime(const char* text, time_t& field)
{
    // What the reader leaves in the field when it cannot read the text is what
    // is kept: 0, or the value it stored before it gave up.
    long value = static_cast<long>(field);
    parse_xsd_datetime(text, &value);
    field = static_cast<time_t>(value);
}

// Children are applied in document order, so a later field overrides an earlier one. A Name
// followed by a URL leaves the URL as given, and a URL followed by a Name leaves the base URL plus
// the name. Children with other names are ignored.
void applyChild(const XMLTreeNode* child, const eString& baseURL, EPGFileInfo& info)
{
    const char* text = textOf(child);
    if (named(child, "Name"))
        info.url = baseURL + text;
    else if (named(child, "URL"))
        info.url = text;
    else if (named(child, "Size"))
        info.size = decimalNumber(text);
    else if (named(child, "MD5"))
        info.md5 = lowerCase(text);
    else if (named(child, "Compress")) {
        // A Compress text other than these three leaves compress as it was.
        if (strcmp(text, "none") == 0)
            info.compress = compressNone;
        else if (strcmp(text, "bzip2") == 0)
            info.compress = compressBzip2;
        else if (strcmp(text, "gzip") == 0)
            info.compress = compressGzip;
    } else if (named(child, "StartTime"))
        readTime(text, info.startTime);
    else if (named(child, "EndTime"))
        readTime(text, info.endTime);
}

}  // namespace

int eVelmEPGPlugin::parseEPGFileInfos(XMLTreeParser* parser, eString baseURL)
{
    return readEPGFileInfos(parser, baseURL, epgFileInfos);
}

// Appends to out without clearing it. The layout is checked by position: EPG must be the root's
// first child, Version must be EPG's first child, and EPGFiles must be the node right after
// Version. Any other layout returns 0 before anything is appended, while an EPGFiles with no
// EPGFile still returns 1.
int readEPGFileInfos(XMLTreeParser* parser, const eString& baseURL, std::list<EPGFileInfo>& out)
{
    if (!parser) {
        eDebug("[VelmEPG] epg info parser is null!");
        return 0;
    }
    if (int code = parser->ErrorCode()) {
        eDebug("[VelmEPG] failed to parsing epg info file! error info: %s", parser->ErrorString(code));
        return 0;
    }
    eDebug("[VelmEPG] checking epg info file's format...");
    const XMLTreeNode* root = parser->RootNode();
    if (!named(root, "Velmora")) {
        eDebug("[VelmEPG] 'Velmora' section is not found, the epg info file is invalid!");
        return 0;
    }
    const XMLTreeNode* epg = root->GetChild();
    if (!named(epg, "EPG")) {
        eDebug("[VelmEPG] 'EPG' section not found, the epg info file is invalid!");
        return 0;
    }
    eDebug("[VelmEPG] checking epg info file's version...");
    const XMLTreeNode* version = epg->GetChild();
    if (!named(version, "Version")) {
        eDebug("[VelmEPG] the version info of velmora epg info file is not found!");
        return 0;
    }
    // Only version 1 is read; any other number that decimalNumber reads from the Version text is
    // refused.
    if (decimalNumber(textOf(version)) != 1) {
        eDebug("[VelmEPG] the velmora epg info file's version is not supported!");
        return 0;
    }
    eDebug("[VelmEPG] checking epg info files section...");
    const XMLTreeNode* files = version->GetNext();
    if (!named(files, "EPGFiles")) {
        eDebug("[VelmEPG] the epg files info of velmora epg info file is not found!");
        return 0;
    }
    eDebug("[VelmEPG] parsing epg file info...");
    // Children not named EPGFile are skipped. Each EPGFile becomes one record, and a field it
    // lacks keeps what a fresh EPGFileInfo holds.
    for (const XMLTreeNode* file = files->GetChild(); file; file = file->GetNext()) {
        if (!named(file, "EPGFile"))
            continue;
        EPGFileInfo info;
        for (const XMLTreeNode* child = file->GetChild(); child; child = child->GetNext())
            applyChild(child, baseURL, info);
        eDebug("[VelmEPG] EPG file: url=%s, size=%d, md5=%s", info.url.c_str(), info.size, info.md5.c_str());
        out.push_back(info);
    }
    return 1;
}

// The result depends on order, since the same texts in another order give another value. The texts
// also run together, so "ab","c" and "a","bc" give the same value.
unsigned int eVelmEPGPlugin::getEPGFileInfosCRC(std::list<EPGFileInfo>& infos)
{
    // The CRC of the md5 texts one after the other; no bytes at all give 0.
    uint32_t reg = crc32Begin();
    for (std::list<EPGFileInfo>::const_iterator it = infos.begin(); it != infos.end(); ++it)
        reg = crc32Update(reg, it->md5.data(), it->md5.size());
    return crc32End(reg);
}

// Only lower-case hex is accepted. Because applyChild lowers the MD5 text, a record read with 32
// upper-case hex digits still passes.
bool isMD5Text(const eString& md5)
{
    if (md5.size() != 32)
        return false;
    for (eString::const_iterator it = md5.begin(); it != md5.end(); ++it) {
        const char c = *it;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool readEditionTimes(XMLTreeParser* parser, int64_t& published, int64_t& expires)
{
    // A null parser, a parse error, or a missing step on the path Velmora, EPG, node after Version
    // each end in false through named().
    const XMLTreeNode* root = parser && parser->ErrorCode() == 0 ? parser->RootNode() : 0;
    const XMLTreeNode* epg = named(root, "Velmora") ? root->GetChild() : 0;
    const XMLTreeNode* files = named(epg, "EPG") && epg->GetChild() ? epg->GetChild()->GetNext() : 0;
    if (!named(files, "EPGFiles"))
        return false;
    // Published and Expires must be the two siblings right after EPGFiles, in that order.
    const XMLTreeNode* first = files->GetNext();
    const XMLTreeNode* second = first ? first->GetNext() : 0;
    if (!named(first, "Published") || !named(second, "Expires"))
        return false;
    // Whole texts in UTC only: a time the receiver's own zone would shift is
    // no publication time.
    long p = 0, e = 0;
    const char* publishedText = textOf(first);
    const char* expiresText = textOf(second);
    if (!parse_xsd_datetime(publishedText, &p) || !parse_xsd_datetime(expiresText, &e) ||
        !strchr(publishedText, 'Z') || !strchr(expiresText, 'Z') || p < 0 || e < p)
        return false;
    // The outputs are written only on success; on false they keep what the caller gave.
    published = p;
    expires = e;
    return true;
}
