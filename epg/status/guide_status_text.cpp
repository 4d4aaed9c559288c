/*
 * Turns the plugin's status into the text of the status box: guideStatusMessage builds one
 * paragraph per configured group and draws on receiverTime for every moment, failureText for a
 * group's last failure and displaySafe for every address or file name. displaySafe uses utf8Length
 * to find character boundaries, so it counts and cuts whole characters, not bytes. Every fixed
 * sentence passes through velmTranslate before a number or text is filled into it.
 */
#include "epg/status/guide_status_text.h"

#include <time.h>

#include "epg/shared/user_message.h"
#include "host/estring.h"

namespace {

// The length of the well-formed UTF-8 character at 'at' (RFC 3629: no overlong
// form, no surrogate, nothing past U+10FFFF), or 0.
size_t utf8Length(const std::string& text, size_t at)
{
    // ASCII is one byte. Lead bytes 0x80 to 0xc1 and above 0xf4 are refused here: 0xc0 and 0xc1
    // could only begin overlong two-byte forms.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    size_t n;
    unsigned long value;
    if (c < 0x80)
        return 1;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        value = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        value = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is refused rather than read past the end.
    if (at + n > text.size())
        return 0;
    for (size_t i = 1; i < n; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3f);
    }
    // Example: e0 80 80 decodes to 0, below 0x800, so it is overlong and gives 0; ed a0 80 decodes
    // to 0xd800, a surrogate, and gives 0 too.
    if ((n == 3 && value < 0x800) || (n == 4 && (value < 0x10000 || value > 0x10ffff)) ||
        (value >= 0xd800 && value <= 0xdfff))
        return 0;
    return n;
}

// Each of these three helpers fills one value into a translated format through eString's sprintf.
std::string formatted(const char* format, int a)
{
    eString text;
    return text.sprintf(format, a);
}

std::string withText(const char* format, const std::string& text)
{
    eString out;
    return out.sprintf(format, text.c_str());
}

std::string withSeconds(const char* format, unsigned seconds)
{
    eString text;
    return text.sprintf(format, seconds);
}

// The weekday's short name, translated.
const char* weekdayName(int day)
{
    // tm_wday runs from 0 for Sunday to 6; 6, and any value outside 0 to 5, gives Saturday.
    switch (day) {
    case 0:
        return velmTranslate("Sun");
    case 1:
        return velmTranslate("Mon");
    case 2:
        return velmTranslate("Tue");
    case 3:
        return velmTranslate("Wed");
    case 4:
        return velmTranslate("Thu");
    case 5:
        return velmTranslate("Fri");
    default:
        return velmTranslate("Sat");
    }
}

// The subject of a failure, made safe: a file's name, or an address.
std::string shownFile(const GuideFailureRecord& failure)
{
    return displaySafe(fileNameOf(failure.subject), kShownTextLength);
}

std::string shownAddress(const GuideFailureRecord& failure)
{
    return displaySafe(failure.subject, kShownTextLength);
}

}  // namespace

// Each entry of 'starts' is the offset in 'out' where one shown character begins, so the cut below
// falls between characters and never splits a multi-byte one.
std::string displaySafe(const std::string& text, size_t length)
{
    std::string out;
    std::vector<size_t> starts;  // where each character of 'out' starts
    for (size_t at = 0; at < text.size();) {
        const size_t n = utf8Length(text, at);
        starts.push_back(out.size());
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // C0 and C1 control characters, and DEL.
        const bool control = c < 0x20 || c == 0x7f || (c == 0xc2 && n == 2 && (text[at + 1] & 0xe0) == 0x80);
        // A byte that starts no valid character is consumed alone, so the next byte may still
        // begin one: e0 80 80 gives three '?'.
        if (n == 0 || control) {
            out += '?';
            at += n == 0 ? 1 : n;
        } else {
            out.append(text, at, n);
            at += n;
        }
        // One character more than 'length' proves the text too long, so the rest is never scanned.
        if (starts.size() > length)
            break;
    }
    // Example: length 60 and a text of 100 characters give its first 57 and "...", 60 in all.
    // Below 3 there is no room for the dots, and the text is cut to 'length' characters.
    if (starts.size() > length && length >= 3)
        return out.substr(0, starts[length - 3]) + "...";
    if (starts.size() > length)
        return out.substr(0, starts[length]);
    return out;
}

std::string fileNameOf(const std::string& address)
{
    // With no '?' or '#', find_first_of gives npos and the whole address is kept.
    std::string path = address.substr(0, address.find_first_of("?#"));
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? address : name;
}

std::string receiverTime(int64_t when, int64_t now)
{
    tzset();  // the receiver's time zone as it is now
    const time_t t = static_cast<time_t>(when);
    struct tm local;
    // Where time_t is narrower than 64 bits, a moment it cannot hold fails this round trip; that,
    // or a failing localtime_r, shows as "?".
    if (static_cast<int64_t>(t) != when || !localtime_r(&t, &local))
        return "?";
    eString text;
    // The distance counts both ways, so past and future moments are treated alike: 6 days is
    // 518400 s, so a moment 5 days off shows its weekday and one 7 days off its date.
    const int64_t distance = when > now ? when - now : now - when;
    if (distance < 6 * 24 * 3600)
        text.sprintf("%s %02d:%02d", weekdayName(local.tm_wday), local.tm_hour, local.tm_min);
    else
        text.sprintf("%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min);
    return text;
}

std::string failureText(const GuideFailureRecord& failure, int64_t now)
{
    // failureNone, and any kind not listed, gives an empty string.
    switch (failure.kind) {
    case failureNone:
        break;
    case failureNoAddressAnswered:
        return velmTranslate("no address answered");
    case failureNoValidIndex:
        return velmTranslate("no address sent an index that could be read");
    case failureNotArrived:
        return withText(velmTranslate("file %s did not arrive"), shownFile(failure));
    case failureChecksum:
        return withText(velmTranslate("file %s: the checksum did not match"), shownFile(failure));
    case failureStalled:
        // For the three stopping kinds, failure.seconds fills the number, and the file's name is
        // added in parentheses after the translated sentence.
        return withSeconds(velmTranslate("stopped: the mirror sent nothing for %u s"), failure.seconds) + " (" +
               shownFile(failure) + ")";
    case failureTooSlow:
        return withSeconds(velmTranslate("stopped: the mirror sent less than %u bytes a second"), failure.seconds) +
               " (" + shownFile(failure) + ")";
    case failureTimedOut:
        return withSeconds(velmTranslate("stopped: nothing complete arrived within %u s"), failure.seconds) +
               " (" + shownFile(failure) + ")";
    case failureTooLarge:
        return withText(velmTranslate("file %s: refused, larger than the receiver allows"), shownFile(failure));
    case failureNoRoom:
        return withText(velmTranslate("file %s: no room left on the receiver"), shownFile(failure));
    case failureNotWritten:
        return withText(velmTranslate("file %s: the receiver could not create a file for it"), shownFile(failure));
    case failureNoChecksum:
        return withText(velmTranslate("file %s: the index gives it no valid checksum"), shownFile(failure));
    case failureNoSignature:
        // Index failures show the whole address; file failures show only the name fileNameOf finds
        // in it.
        return withText(velmTranslate("index %s: no signature"), shownAddress(failure));
    case failureWrongSignature:
        return withText(velmTranslate("index %s: not signed with the group's key"), shownAddress(failure));
    case failureUndated:
        return withText(velmTranslate("index %s: no publication time"), shownAddress(failure));
    case failureExpired: {
        // A status kept by an earlier version holds no expiry time.
        if (failure.when == 0)
            return withText(velmTranslate("index %s: expired"), shownAddress(failure));
        // The receiver's clock beside it: a clock set wrong makes a good
        // edition look expired.
        eString text;
        // failure.at, the attempt's moment by the receiver's clock, is the second time shown.
        text.sprintf(velmTranslate("index %s: expired %s (receiver's clock: %s)"), shownAddress(failure).c_str(),
                     receiverTime(failure.when, now).c_str(), receiverTime(failure.at, now).c_str());
        return text;
    }
    case failureOlderEdition:
        return withText(velmTranslate("index %s: older than the edition already taken"), shownAddress(failure));
    default:
        break;
    }
    return std::string();
}

std::string guideStatusMessage(const GuideStatusView& status, const std::vector<uint32_t>& groupIDs,
                               bool autoDownload, int64_t now)
{
    // The wget warning comes first because it explains every failure that follows.
    std::string text;
    if (status.wget == wgetMissing)
        text += std::string(velmTranslate("This receiver has no wget: every download fails. Install GNU wget.")) +
                "\n\n";
    else if (status.wget == wgetNoTimeout)
        text += std::string(velmTranslate("This receiver's wget cannot limit a download's time (-T): every "
                                          "download fails. Install GNU wget.")) +
                "\n\n";
    if (groupIDs.empty())
        text += std::string(velmTranslate("No URL group is configured.")) + "\n\n";
    // Groups are numbered by their position in groupIDs, and only configured groups are shown;
    // 'group' is null for a configured group that has no record yet.
    for (size_t i = 0; i < groupIDs.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const GuideGroupStatus* group = status.group(groupIDs[i]);
        if (status.updating && status.updatingGroup == groupIDs[i]) {
            eString line;
            // Once the file count is known, a fileNumber of 0 shows as file 1, so the line never
            // reads "file 0 of N".
            if (status.fileCount > 0)
                line.sprintf(velmTranslate("Updating group %d: file %d of %d"), number,
                             status.fileNumber > 0 ? status.fileNumber : 1, status.fileCount);
            else
                line = formatted(velmTranslate("Updating group %d: reading its index"), number);
            text += line + "\n";
        } else {
            text += formatted(velmTranslate("Group %d"), number) + "\n";
        }
        // With no record, or a lastUpdate of 0, the address and file counts are left out.
        if (!group || group->lastUpdate == 0) {
            text += std::string(velmTranslate("Not updated yet.")) + "\n";
        } else {
            text += withText(velmTranslate("Last update: %s"), receiverTime(group->lastUpdate, now)) + "\n";
            text += withText(velmTranslate("From: %s"), displaySafe(group->address, kShownTextLength)) + "\n";
            eString files;
            files.sprintf(velmTranslate("Files: %d loaded, %d already loaded, %d from stored copies, %d failed"),
                          group->loaded, group->alreadyLoaded, group->fromStoredCopies, group->failed);
            text += files + "\n";
        }
        // The start-up load, until an update comes after it.
        if (group && group->startLoadAt > 0) {
            eString line;
            // When nothing was downloaded and nothing failed, the shorter form gives
            // startFromStored as the file count.
            if (group->startDownloaded == 0 && group->startFailed == 0)
                line.sprintf(velmTranslate("Loaded at start from stored copies (%s): %d files"),
                             receiverTime(group->startLoadAt, now).c_str(), group->startFromStored);
            else
                line.sprintf(velmTranslate("Loaded at start (%s): %d from stored copies, %d downloaded, %d failed"),
                             receiverTime(group->startLoadAt, now).c_str(), group->startFromStored,
                             group->startDownloaded, group->startFailed);
            text += line + "\n";
        }
        if (group && group->keyed) {
            // A signedPublished of 0 means the keyed group has not yet taken an edition.
            if (group->signedPublished > 0) {
                eString line;
                line.sprintf(velmTranslate("Signed: edition of %s, valid until %s"),
                             receiverTime(group->signedPublished, now).c_str(),
                             receiverTime(group->signedExpires, now).c_str());
                text += line + "\n";
            } else {
                text += std::string(velmTranslate("Signed feed: no edition taken yet.")) + "\n";
            }
        }
        // A missing record and a guideUntil of 0 both read as no guide.
        if (group && group->guideUntil > 0)
            text += withText(velmTranslate("Guide until %s"), receiverTime(group->guideUntil, now)) + "\n";
        else
            text += std::string(velmTranslate("No guide loaded.")) + "\n";
        if (group && group->lastFailure.kind != failureNone) {
            // failureCurrent chooses between the two wordings; both show the failure's own time
            // and failureText's sentence.
            const char* format = group->failureCurrent ? velmTranslate("Last failure (%s): %s")
                                                       : velmTranslate("Earlier failure (%s), since resolved: %s");
            eString line;
            line.sprintf(format, receiverTime(group->lastFailure.at, now).c_str(),
                         failureText(group->lastFailure, now).c_str());
            text += line + "\n";
        }
        // A blank line after each group separates the paragraphs.
        text += "\n";
    }
    // "Automatic download is off" takes precedence even while an update runs, and a nextUpdate of
    // 0 reads as "soon". This last line carries no newline.
    if (!autoDownload)
        text += velmTranslate("Automatic download is off.");
    else if (status.updating)
        text += velmTranslate("An update is running.");
    else if (status.nextUpdate > 0)
        text += withText(velmTranslate("Next update: %s"), receiverTime(status.nextUpdate, now));
    else
        text += velmTranslate("Next update: soon.");
    return text;
}
