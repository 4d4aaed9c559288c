/*
 * Turns a parsed XMLTV Document into a Schedule of DVB events for the services a channel map
 * names, with one summary warning per kind of adjustment. xmltvSchedule groups programmes by
 * mapped channel, sorts each channel by start, fills missing stops, trims overlaps and drops
 * zero-length entries. It then builds each event's ids, texts, genres and rating before fitTexts
 * cuts the texts, and counters gathered in the loop become the warnings at the end.
 * loadXmltvSchedule reads the listing and the channel map, parses the XMLTV and hands both on;
 * languageList turns a comma-separated option into DVB language codes.
 */
#include "tools/xmltv_schedule.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <map>
#include <set>

#include "eit/eit_codec.h"
#include "tools/listing_input.h"
#include "tools/text_checks.h"
#include "tools/xmltv_fields.h"

namespace feed {
namespace {

// 359999 seconds; a longer programme fails the whole conversion rather than being dropped.
constexpr int64_t maxDuration = 99 * 3600 + 59 * 60 + 59;

// A programme with the times the schedule works on, copied so that a missing stop can be filled
// and an overlap trimmed without touching the document.
struct Item {
    const xmltv::Programme* p;
    // Tie-breaker so programmes with equal starts keep their document order after sorting.
    size_t order;  // in the document
    int64_t start, stop;
    bool hasStop;
};

// Empty parts are skipped, so separators never double: {"", "Part 2", "Story"} with " - " gives
// "Part 2 - Story".
std::string joined(const std::vector<std::string>& parts, const char* sep)
{
    std::string out;
    for (const std::string& s : parts)
        if (!s.empty())
            out += (out.empty() ? "" : sep) + s;
    return out;
}

// Characters the table lacks, which the stored form has as '?'.
size_t lostCharacters(const std::string& utf8, uint8_t table)
{
    // Nothing is counted for table 0x15 or for empty text.
    if (table == 0x15 || utf8.empty())
        return 0;
    const std::string stored = emu::eit::utf8ToText(utf8, table);
    const auto marks = [](const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '?')); };
    // Marks already in the source are subtracted: "a?b" holding one character the table lacks is
    // stored with two marks, so it counts 1.
    return marks(stored) > marks(utf8) ? marks(stored) - marks(utf8) : 0;
}

std::string languageOf(const xmltv::Text* t)
{
    // "und" stands when there is no text, or when dvbLanguage gives no code for its lang.
    std::string lang = t ? xmltv::dvbLanguage(t->lang) : std::string();
    return lang.empty() ? "und" : lang;
}

// Names come quoted in set order; past ten, the rest give way to the total, so 12 names give ten,
// then ", ... (12 in all)".
std::string listed(const std::set<std::string>& names)
{
    std::string out;
    size_t n = 0;
    for (const std::string& s : names) {
        if (++n > 10) {
            out += ", ... (" + std::to_string(names.size()) + " in all)";
            break;
        }
        out += (out.empty() ? "\"" : ", \"") + s + "\"";
    }
    return out;
}

// Programmes named in a warning: the first few, then the count.
struct Named {
    size_t count = 0;
    std::string first;
    // Every programme is counted, but only the first three are described, with their lines.
    void add(const xmltv::Programme& p)
    {
        if (++count <= 3)
            first += (first.empty() ? "" : ", ") + std::string("\"") + p.channel + "\" at \"" + p.startText +
                     "\" (line " + std::to_string(p.line) + ")";
    }
    std::string text() const { return first + (count > 3 ? ", ... (" + std::to_string(count) + " in all)" : ""); }
};

// The texts of a programme that go out in its event.
std::vector<const xmltv::Text*> textsOf(const xmltv::Programme& p)
{
    std::vector<const xmltv::Text*> out;
    // Categories are not included; they become genre codes rather than text.
    for (const std::vector<xmltv::Text>* v : {&p.titles, &p.subTitles, &p.descs})
        for (const xmltv::Text& t : *v)
            out.push_back(&t);
    return out;
}

}  // namespace

bool xmltvSchedule(const xmltv::Document& doc, const std::string& name, const ChannelMap& map,
                   const XmltvOptions& options, Schedule& out, std::vector<std::string>& warnings,
                   std::string* error)
{
    // Services are listed in the map's order, including those with no programmes.
    out = Schedule();
    for (const std::string& id : map.order)
        out.services.push_back(map.byChannel.at(id));

    std::map<std::string, std::vector<Item>> byChannel;
    std::set<std::string> unmapped;
    size_t unmappedProgrammes = 0;
    for (size_t i = 0; i < doc.programmes.size(); ++i) {
        const xmltv::Programme& p = doc.programmes[i];
        // A programme of an unmapped channel is not refused; it is counted, and its channel is
        // named once in a warning.
        if (!map.byChannel.count(p.channel)) {
            unmapped.insert(p.channel);
            ++unmappedProgrammes;
            continue;
        }
        byChannel[p.channel].push_back({&p, i, p.start, p.stop, p.hasStop});
    }
    if (!unmapped.empty())
        warnings.push_back(name + ": " + std::to_string(unmappedProgrammes) +
                           " programmes of channels the channel map does not name left out: " + listed(unmapped));

    size_t lastWithoutStop = 0, zeroLength = 0, overlaps = 0, missingSwapTitle = 0, lost = 0, unmappedRatings = 0,
           ratingsWithoutCountry = 0;
    unsigned cuts = 0;
    size_t cutCount = 0;
    std::set<std::string> unknownCategories;
    std::string firstLost;
    // Texts converted twice upstream, or with characters lost there.
    Named twiceConverted, replaced;
    std::string twiceExample, twiceMeant;
    for (auto& [channel, items] : byChannel) {
        // The order tie-breaker makes the result match document order for equal starts.
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.start != b.start ? a.start < b.start : a.order < b.order;
        });
        // A missing stop: the start of the next programme that starts later.
        std::vector<Item> timed;
        for (size_t i = 0; i < items.size(); ++i) {
            Item it = items[i];
            // A missing stop skips programmes with the same start. With starts 10:00 (no stop),
            // 10:00 and 10:30, the first gets stop 10:30; one with no later start on its channel
            // is dropped and counted.
            if (!it.hasStop) {
                size_t k = i + 1;
                while (k < items.size() && items[k].start == it.start)
                    ++k;
                if (k == items.size()) {
                    ++lastWithoutStop;
                    continue;
                }
                it.stop = items[k].start;
            }
            timed.push_back(it);
        }
        // Overlaps: the earlier ends where the later starts.
        for (size_t i = 0; i + 1 < timed.size(); ++i)
            if (timed[i].stop > timed[i + 1].start && timed[i].stop > timed[i].start) {
                timed[i].stop = timed[i + 1].start;
                ++overlaps;
            }
        const Service& service = map.byChannel.at(channel);
        // Event ids count from 1 per channel in start order, over kept programmes only, so a
        // dropped zero-length programme takes no id.
        uint16_t nextId = 0;
        for (const Item& it : timed) {
            const xmltv::Programme& x = *it.p;
            if (it.stop == it.start) {
                ++zeroLength;
                continue;
            }
            if (it.stop - it.start > maxDuration) {
                // The duration in the message is in whole minutes, rounded down.
                if (error)
                    *error = xmltv::describe(name, x) + ": lasts " + std::to_string((it.stop - it.start) / 60) +
                             " minutes" + (x.hasStop ? "" : " (to the channel's next programme)") +
                             ", more than the 99:59:59 a DVB event can";
                return false;
            }
            bool twice = false, lostUpstream = false;
            for (const xmltv::Text* t : textsOf(x)) {
                std::string meant;
                // Once a programme shows mojibake, its later texts skip the search. The first
                // example found in the whole document is kept for the warning.
                const std::string run = twice ? std::string() : mojibakeIn(t->value, &meant);
                if (!run.empty() && twiceExample.empty()) {
                    twiceExample = run;
                    twiceMeant = meant;
                }
                twice = twice || !run.empty();
                lostUpstream = lostUpstream || holdsReplacementCharacter(t->value);
            }
            if (twice)
                twiceConverted.add(x);
            if (lostUpstream)
                replaced.add(x);
            Programme p;
            p.onid = service.onid;
            p.tsid = service.tsid;
            p.sid = service.sid;
            p.start = it.start;
            p.duration = static_cast<int32_t>(it.stop - it.start);
            p.table = options.table;
            // Checked before the increment, so ids run 1 to 65535 and a 65536th programme on one
            // channel fails the conversion.
            if (nextId == 0xFFFF) {
                if (error)
                    *error = xmltv::describe(name, x) + ": more than 65535 programmes on one channel";
                return false;
            }
            p.eventId = ++nextId;

            const xmltv::Text* title = xmltv::pick(x.titles, options.languages);
            // Swapping applies only to services whose onid equals swapNetwork, and only when a
            // first swap language is given.
            const bool swap = !options.swapFirst.empty() && service.onid == swapNetwork;
            if (swap) {
                if (const xmltv::Text* first = xmltv::inLanguage(x.titles, options.swapFirst))
                    title = first;
                const xmltv::Text* second = xmltv::inLanguage(x.titles, options.swapSecond);
                if (!second)
                    ++missingSwapTitle;
                // Without a title in the second language, the primary title fills both places and
                // the programme is counted for the warning.
                p.swapTitle = second ? second->value : title->value;
                p.swapLanguage = options.swapSecond;
            }
            p.title = title->value;
            p.language = languageOf(title);
            const xmltv::Text* sub = xmltv::pick(x.subTitles, options.languages);
            const xmltv::Text* desc = xmltv::pick(x.descs, options.languages);
            // The description goes into the short text as well as into description, after the
            // episode text and sub-title.
            p.shortText = joined({xmltv::episodeTextOf(x.episodeNums), sub ? sub->value : "",
                                  desc ? desc->value : ""},
                                 " - ");
            if (desc) {
                p.description = desc->value;
                p.descriptionLanguage = languageOf(desc);
            }
            // Genres keep first-seen order without repeats; categories genreOf cannot map are
            // gathered for one warning.
            for (const xmltv::Text& c : x.categories) {
                const int g = xmltv::genreOf(c.value);
                if (g < 0)
                    unknownCategories.insert(c.value);
                else if (std::find(p.genres.begin(), p.genres.end(), g) == p.genres.end())
                    p.genres.push_back(static_cast<uint8_t>(g));
            }
            // parentalRatingOf gives 0 for a value it cannot map. Only the first mapped rating is
            // kept, and without a rating country every mapped rating is counted as left out.
            for (const xmltv::SystemValue& r : x.ratings) {
                const uint8_t rating = xmltv::parentalRatingOf(r.value);
                if (!rating) {
                    ++unmappedRatings;
                } else if (options.ratingCountry.empty()) {
                    ++ratingsWithoutCountry;
                } else if (!p.rating) {
                    p.rating = rating;
                    p.ratingCountry = options.ratingCountry;
                }
            }
            // fitTexts returns a bitmask of the texts it cut (titleCut, descriptionCut,
            // swapTitleCut); zero means nothing was cut.
            if (const unsigned c = fitTexts(p)) {
                cuts |= c;
                ++cutCount;
            }
            // Counted after fitTexts, so characters in cut-off text are not counted; firstLost
            // names the first programme with any loss.
            const size_t l = lostCharacters(p.title, p.table) + lostCharacters(p.shortText, p.table) +
                             lostCharacters(p.description, p.table) + lostCharacters(p.swapTitle, p.table);
            if (l && firstLost.empty())
                firstLost = xmltv::describe(name, x);
            lost += l;
            out.programmes.push_back(p);
        }
    }
    // Each warning is added only when its counter is non-zero.
    if (lastWithoutStop)
        warnings.push_back(name + ": " + std::to_string(lastWithoutStop) +
                           " programmes without stop and no later programme on their channel left out");
    if (zeroLength)
        warnings.push_back(name + ": " + std::to_string(zeroLength) + " zero-length programmes left out");
    if (overlaps)
        warnings.push_back(name + ": " + std::to_string(overlaps) +
                           " overlapping programmes cut to end where the next one starts");
    if (missingSwapTitle)
        warnings.push_back(name + ": " + std::to_string(missingSwapTitle) + " programmes of the swapped network have no " +
                           options.swapSecond + " title; their " + options.swapFirst +
                           " title stands in both places");
    if (!unknownCategories.empty())
        warnings.push_back(name + ": categories without a DVB genre (no content descriptor for them): " +
                           listed(unknownCategories));
    if (unmappedRatings)
        warnings.push_back(name + ": " + std::to_string(unmappedRatings) +
                           " ratings without a minimum age of 4 to 18 left out");
    if (ratingsWithoutCountry)
        warnings.push_back(name + ": " + std::to_string(ratingsWithoutCountry) +
                           " ratings left out: no --rating-country given");
    if (cutCount)
        warnings.push_back(name + ": texts of " + std::to_string(cutCount) + " programmes cut to fit their event (" +
                           joined({cuts & titleCut ? "titles" : "", cuts & descriptionCut ? "descriptions" : "",
                                   cuts & swapTitleCut ? "swap titles" : ""},
                                  ", ") +
                           ")");
    if (twiceConverted.count)
        warnings.push_back(name + ": texts of " + std::to_string(twiceConverted.count) +
                           " programmes look like UTF-8 read as Latin-1 or windows-1252 (\"" + twiceExample +
                           "\" for \"" + twiceMeant +
                           "\"): converted twice before velmfeed read them, or UTF-8 in a file that declares "
                           "another encoding: " +
                           twiceConverted.text());
    if (replaced.count)
        warnings.push_back(name + ": texts of " + std::to_string(replaced.count) +
                           " programmes hold U+FFFD (\xEF\xBF\xBD), the mark of a character lost in a conversion "
                           "before velmfeed read them: " +
                           replaced.text());
    if (lost)
        warnings.push_back(name + ": " + std::to_string(lost) +
                           " characters the character table lacks are stored as '?' (first in " + firstLost +
                           "); --table utf8 keeps them");
    return true;
}

bool loadXmltvSchedule(const std::string& xmltvPath, const std::string& channelMapPath, const XmltvOptions& options,
                       Schedule& out, std::vector<std::string>& warnings, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    // Plain, or packed with gzip, bzip2 or xz.
    std::string text;
    // listingName's result, not the path, names the file in every message.
    const std::string name = listingName(xmltvPath);
    if (!readListing(xmltvPath, text, error))
        return false;
    // The map is read whole in binary mode, so readChannelMap gets its bytes unchanged.
    std::ifstream mapIn(channelMapPath, std::ios::binary);
    if (!mapIn)
        return fail("cannot read " + channelMapPath);
    std::stringstream mapText;
    mapText << mapIn.rdbuf();
    ChannelMap map;
    std::string why;
    // Map errors are prefixed with the map's path; readListing and readDocument write their own
    // messages into error.
    if (!readChannelMap(mapText.str(), map, &why))
        return fail(channelMapPath + ": " + why);
    xmltv::Document doc;
    // readDocument's warnings go into the same list, ahead of the schedule's.
    if (!xmltv::readDocument(text, name, doc, error, &warnings))
        return false;
    return xmltvSchedule(doc, name, map, options, out, warnings, error);
}

bool languageList(const std::string& arg, std::vector<std::string>& out, std::string* error)
{
    out.clear();
    std::stringstream in(arg);
    std::string code;
    // Each comma-separated item is checked on its own, and out keeps dvbLanguage's form of each in
    // the order given.
    while (std::getline(in, code, ',')) {
        const std::string dvb = xmltv::dvbLanguage(code);
        // Codes with '-' or '_' are refused whatever dvbLanguage makes of them, so region forms
        // such as zh_CN cannot be given.
        if (dvb.empty() || code.find_first_of("-_") != std::string::npos) {
            if (error)
                *error = "\"" + code + "\" is not a language code (ISO 639: en, eng, zh, chi, ...)";
            return false;
        }
        out.push_back(dvb);
    }
    // An empty argument yields no item and is refused.
    if (out.empty()) {
        if (error)
            *error = "no language given";
        return false;
    }
    return true;
}

}  // namespace feed
