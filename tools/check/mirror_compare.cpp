// "velmfeed check" with several addresses: the edition each mirror serves.
#include "tools/check/mirror_compare.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <list>
#include <set>
#include <utility>

#include "emu/log.h"
#include "epg/download/download_command.h"
#include "epg/plugin/epg_config.h"
#include "epg/feed/epg_file_info.h"
#include "host/xmltree.h"
#include "tools/check/check_report.h"
#include "tools/check/feed_fetch.h"
#include "tools/check/signature_check.h"
#include "tools/text_format.h"

namespace feed {
namespace {

using check::shown;

// Being a set, 'files' ignores the order of records and merges duplicates, so == between two
// editions compares only their names and MD5 sums.
struct Edition {
    std::set<std::pair<std::string, std::string>> files;  // name relative to the index, MD5
    // end stays 0 for an index that lists no records.
    time_t end = 0;                                       // the latest EndTime of its records
};

// 'signature' is the judgement of the index's signature with 'key', or
// without one (null) whether it has one and whose.
bool readEdition(const std::string& address, const velmfeed::SignifyPublicKey* key, Edition& edition,
                 check::SignatureFinding& signature, std::string& why)
{
    // Whether the address is remote is decided on its trimmed form. A local address is used as
    // given, and for a folder it becomes the folder's index.xml.
    const std::string trimmed = trimmedAddress(address);
    const bool remote = check::isRemote(trimmed);
    std::string index = remote ? trimmed : address, bytes;
    if (remote) {
        // An address that fails addressFault is refused before anything is fetched.
        const std::string fault = addressFault(trimmed);
        if (!fault.empty())
            return why = "the address " + fault, false;
        if (!check::fetchRemote(trimmed, kIndexSizeCap, kIndexTime, bytes, why))
            return why = "its index: " + why + check::folderHint(trimmed), false;
    } else {
        std::error_code ec;
        if (std::filesystem::is_directory(address, ec)) {
            // Trailing slashes are stripped but a lone "/" is kept, so "feeds//" becomes
            // "feeds/index.xml" and "/" becomes "/index.xml".
            while (index.size() > 1 && index.back() == '/')
                index.pop_back();
            index += "/index.xml";
        }
        if (!check::readLocal(index, kIndexSizeCap, bytes, why))
            return false;
    }
    if (bytes.empty())
        return why = "its index is empty: a receiver takes it for a failed download" + check::folderHint(index), false;
    XMLTreeParser* parser = check::parseAsReceiver(bytes, why);
    if (!parser)
        return why = "its index is " + why + ": a receiver cannot read it" + check::folderHint(index), false;
    // The signature is judged while the parser still lives, because judgeSignature reads the
    // edition's times from it; the parser is deleted at 345.
    signature = check::judgeSignature(index, remote, bytes, parser, key, static_cast<int64_t>(time(nullptr)));
    const std::string base = eVelmEPGConfig::getBaseURL(index);
    std::list<EPGFileInfo> infos;
    // The log line count marks where the reader's own lines begin, so that on failure the last
    // line the reader wrote becomes the reason.
    const size_t logged = emu::logLineCount();
    emu::setLogSink(nullptr);
    const int ok = readEPGFileInfos(parser, base, infos);
    // The parser is freed before the result is checked, so both the failing and the succeeding
    // path release it.
    delete parser;
    if (!ok) {
        const std::vector<std::string> log = emu::logLinesFrom(logged);
        return why = "the receiver's reader refuses its index" +
                     (!log.empty() ? ": " + shown(log.back()) : std::string()) + check::folderHint(index),
               false;
    }
    for (const EPGFileInfo& info : infos) {
        // A name given relative to the index, or a URL: its file's name, so
        // that mirrors listing their files by their own URLs compare alike.
        const std::string url = info.url;
        const size_t slash = url.rfind('/');
        const std::string name = url.compare(0, base.size(), base) == 0 ? url.substr(base.size())
                                 : slash == std::string::npos          ? url
                                                                       : url.substr(slash + 1);
        edition.files.insert({name, info.md5});
        edition.end = std::max(edition.end, info.endTime);
    }
    return true;
}

std::string endText(const Edition& e)
{
    // With no files, end is still 0 and would print as 1970.
    if (e.files.empty())
        return "no time (it lists no files)";
    struct tm t;
    char text[64];
    // If the time cannot be broken down or formatted, the raw number of seconds is shown instead.
    if (!gmtime_r(&e.end, &t) || !strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &t))
        return format("%lld", static_cast<long long>(e.end));
    return text;
}

}  // namespace

int compareMirrors(const std::vector<std::string>& addresses, FILE* out)
{
    // An empty key means no key, so signatures are only reported on and never refuse a mirror.
    return compareMirrors(addresses, out, std::string());
}

int compareMirrors(const std::vector<std::string>& addresses, FILE* out, const std::string& publicKey)
{
    check::Report report(out);
    velmfeed::SignifyPublicKey key;
    const bool keyed = !publicKey.empty();
    // A key that cannot be read ends the comparison before any mirror is fetched.
    if (keyed) {
        try {
            key = check::readCheckKey(publicKey, "the key given");
        } catch (const std::exception& e) {
            report.error(std::string("mirrors: --key: ") + e.what());
            return 1;
        }
    }
    std::vector<Edition> editions(addresses.size());
    std::vector<std::string> faults(addresses.size());  // empty for a mirror that can be read
    std::vector<check::SignatureFinding> signatures(addresses.size());
    // addresses.size() stands for "no readable mirror yet"; after the loop it is the index of the
    // lead edition.
    size_t ref = addresses.size();                       // the first that can be read (and is taken with the key)
    for (size_t i = 0; i < addresses.size(); ++i) {
        check::SignatureFinding& signature = signatures[i];
        // A failure that leaves no reason still gets one, so an empty faults[i] means exactly that
        // the mirror can be read.
        if (!readEdition(addresses[i], keyed ? &key : nullptr, editions[i], signature, faults[i]) &&
            faults[i].empty())
            faults[i] = "its index cannot be read";
        // A mirror whose index a receiver with the key refuses serves nothing
        // to it, whatever files its index lists.
        if (faults[i].empty() && keyed && signature.kind != check::SignatureFinding::verifies)
            faults[i] = "a receiver with the key refuses its index: " + check::refusalText(signature);
        // The lead is the first usable mirror in the order given, not the newest.
        if (faults[i].empty() && ref == addresses.size())
            ref = i;
    }
    // With no usable mirror, every fault is reported as an error and the result is 1.
    if (ref == addresses.size()) {
        for (size_t i = 0; i < addresses.size(); ++i)
            report.error("mirror " + shown(addresses[i]) + ": " + faults[i]);
        report.line(keyed ? format("mirrors: none of the %zu serves an index a receiver with the key takes",
                                   addresses.size())
                          : format("mirrors: none of the %zu can be read", addresses.size()));
        return 1;
    }
    const Edition& lead = editions[ref];
    const std::string leadName = shown(addresses[ref]);
    size_t same = 0;
    // The lead counts itself in 'same', so "all N" is printed only when every address is usable
    // and lists the same files. Files that differ are sorted into warnings by comparing end:
    // earlier, equal or later.
    for (size_t i = 0; i < addresses.size(); ++i) {
        const Edition& e = editions[i];
        const std::string name = shown(addresses[i]);
        if (!faults[i].empty())
            report.error("mirror " + name + ": " + faults[i]);
        else if (e.files == lead.files)
            ++same;
        else if (e.end < lead.end)
            report.warning("mirror " + name + " lags: its edition ends " + endText(e) + ", " + leadName + "'s " +
                           endText(lead));
        else if (e.end == lead.end)
            report.warning("mirror " + name + " serves another edition than " + leadName + ", ending as late (" +
                           endText(e) + "): the mirrors diverged");
        else
            report.warning("mirror " + name + " serves another edition than " + leadName + ", a later one: it ends " +
                           endText(e) + ", " + leadName + "'s " + endText(lead));
    }
    // Without the key: mirrors of a signed feed signed alike. One whose index
    // has no signature, or another key's, is refused by every receiver whose
    // group names the feed's key.
    const check::SignatureFinding* signedOne = nullptr;
    size_t signedAt = 0;
    // Only without a key: the first usable mirror judged as signedBy sets the key number that the
    // other mirrors are held to.
    for (size_t i = 0; i < addresses.size() && !keyed && !signedOne; ++i)
        if (faults[i].empty() && signatures[i].kind == check::SignatureFinding::signedBy)
            signedOne = &signatures[(signedAt = i)];
    // The loop runs only when a signed mirror was found. Unusable mirrors and mirrors signed with
    // the same key number are skipped.
    for (size_t i = 0; signedOne && i < addresses.size(); ++i) {
        const check::SignatureFinding& f = signatures[i];
        if (!faults[i].empty() || (f.kind == check::SignatureFinding::signedBy && f.keyNumber == signedOne->keyNumber))
            continue;
        // Without a key, judgeSignature sets kind to signedBy only on a readable signature, so
        // signedBy here means another key number.
        const std::string what = f.kind == check::SignatureFinding::signedBy ? "is signed with key " + f.keyNumber
                                 : f.kind == check::SignatureFinding::none   ? std::string("has no signature")
                                                                             : "has a signature that cannot be read (" +
                                                                                 f.why + ")";
        report.warning("mirror " + shown(addresses[i]) + ": its index " + what + ", where " +
                       shown(addresses[signedAt]) + "'s is signed with key " + signedOne->keyNumber +
                       ": receivers whose group names that key refuse it (--key FILE checks the signatures)");
    }
    if (same == addresses.size())
        report.line(format("mirrors: all %zu serve the same edition (ending %s)%s", same, endText(lead).c_str(),
                           keyed ? ", signed with the key" : ""));
    else
        report.line(format("mirrors: %zu of %zu serve the edition of %s (ending %s)", same, addresses.size(),
                           leadName.c_str(), endText(lead).c_str()));
    // Only errors make the result 1; lagging or diverging mirrors are warnings and leave it 0.
    return report.errors() ? 1 : 0;
}

}  // namespace feed
