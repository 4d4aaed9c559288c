/*
 * Turns XMLTV programmes into DVB events for the services of a channel map. XmltvCollector takes
 * each channel and programme from the reader. It maps the programme to its service, picks its
 * texts by language, resolves categories and ratings, fits the texts, and files the result with
 * its warning counters in a RecordSorter keyed by channel rank, start and listing order. finish
 * then reads the sorter one channel at a time: it gives stopless programmes the next later start
 * as their end, cuts overlaps, numbers the events from 1 on each channel, emits them and adds one
 * warning per kind of problem. Calls go channel and programme in any number, then finish once.
 */
#include "tools/listing/xmltv_schedule.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <set>

#include "eit/eit_codec.h"
#include "tools/listing/genre_words.h"
#include "tools/listing/input_file.h"
#include "tools/listing/listing_input.h"
#include "tools/listing/text_checks.h"
#include "tools/listing/xmltv_fields.h"
#include "tools/interruption.h"
#include "tools/publish/programme_record.h"
#include "tools/publish/record_sorter.h"

namespace feed {
namespace {

// 99:59:59 in seconds: 356400 + 3540 + 59 = 359999.
constexpr int64_t maxDuration = 99 * 3600 + 59 * 60 + 59;
// XmltvCollector::State::Category::unknown of a category that has a genre or
// was given "none".
constexpr uint32_t noUnknown = 0xFFFFFFFF;

// Stores the reason only when the caller asked for one, and returns false so callers can write
// "return fail(...)".
bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Empty parts are skipped, so no separator doubles: {"", "b", "c"} with " - " gives "b - c".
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
    // With table 0x15, or an empty text, nothing is counted. Otherwise the loss is the rise in '?'
    // count after conversion: "a?b" plus one character the table lacks has one '?' before and two
    // after, so 1.
    if (table == 0x15 || utf8.empty())
        return 0;
    const std::string stored = emu::eit::utf8ToText(utf8, table);
    const auto marks = [](const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '?')); };
    return marks(stored) > marks(utf8) ? marks(stored) - marks(utf8) : 0;
}

std::string languageOf(const xmltv::Text* t)
{
    // Falls back to "und" both for no text and for a lang attribute dvbLanguage cannot map (an
    // empty result).
    std::string lang = t ? xmltv::dvbLanguage(t->lang) : std::string();
    return lang.empty() ? "und" : lang;
}

std::string listed(const std::set<std::string>& names)
{
    std::string out;
    size_t n = 0;
    for (const std::string& s : names) {
        // Names come in set order; past ten the rest are only counted: 12 names give ten quoted,
        // then ", ... (12 in all)".
        if (++n > 10) {
            out += ", ... (" + std::to_string(names.size()) + " in all)";
            break;
        }
        out += (out.empty() ? "\"" : ", \"") + s + "\"";
    }
    return out;
}

// Programmes named in a warning: the first three, then the count.
struct Named {
    // Counts every add, while only the first three build a label.
    size_t count = 0;
    std::string first;
    // 'label' gives the name, asked for the first three only.
    template <typename Label>
    void add(Label label)
    {
        // The label is built only for the first three adds, so naming costs nothing for the rest.
        if (++count <= 3)
            first += (first.empty() ? "" : ", ") + label();
    }
    // Five adds give "A, B, C, ... (5 in all)"; three or fewer give just the names.
    std::string text() const { return first + (count > 3 ? ", ... (" + std::to_string(count) + " in all)" : ""); }
};

// The one warning about categories without a genre: how many, in how many
// programmes, the most frequent named with their programmes (first seen first
// among equals). 'counts' are of published programmes, beside 'names'.
std::string unknownCategoriesText(const std::string& name, const std::vector<std::string>& names,
                                  const std::vector<size_t>& counts, size_t programmes)
{
    // Only categories met in at least one published programme take part.
    std::vector<size_t> order;
    for (size_t u = 0; u < names.size(); ++u)
        if (counts[u])
            order.push_back(u);
    // Indices go in as first seen, so the stable sort keeps first-seen order among equal counts.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts[a] > counts[b]; });
    std::string text = name + ": " + std::to_string(order.size()) + " categories without a DVB genre, in " +
                       std::to_string(programmes) + " programmes: ";
    const size_t named = 5;
    for (size_t k = 0; k < order.size() && k < named; ++k)
        text += (k ? ", \"" : "\"") + names[order[k]] + "\" (" + std::to_string(counts[order[k]]) + ")";
    return text + (order.size() > named ? ", ..." : "") + "; --categories FILE gives them genres";
}

// The texts of a programme that go out in its event.
std::vector<const xmltv::Text*> textsOf(const xmltv::Programme& p)
{
    // The pointers point into p and are valid only while p lives and its vectors are unchanged.
    std::vector<const xmltv::Text*> out;
    for (const std::vector<xmltv::Text>* v : {&p.titles, &p.subTitles, &p.descs})
        for (const xmltv::Text& t : *v)
            out.push_back(&t);
    return out;
}

}  // namespace

// What the resolution and the warnings need of a programme beside its event.
struct Pending {
    // The programme's own stop, used only when hasStop is set; otherwise finish sets the end from
    // the next start.
    int64_t stop = 0;
    int line = 0;
    uint32_t lost = 0;  // characters the table lacks
    uint32_t unmappedRatings = 0, ratingsWithoutCountry = 0;
    // The fitTexts result, a set of bits tested against titleCut, descriptionCut and swapTitleCut;
    // it is packed as one byte.
    uint8_t cuts = 0;
    bool hasStop = false, twice = false, lostUpstream = false, missingSwapTitle = false;
};

namespace {

// A programme as it waits for the others of its channel: the sort key
// (channel, start, order in the listing), then Pending, the categories
// without a genre, the text converted twice, and the event.
constexpr size_t itemKeySize = 4 + 8 + 8;
// The key's leading bytes that form a group in the sorter: the 4-byte channel rank, so one group
// is one channel.
constexpr size_t channelKeySize = 4;

struct Item {
    Pending d;
    std::vector<uint32_t> unknown;
    std::string twiceRun, twiceMeant;
    Programme p;
    // Set only when read back from the sorter; it counts toward the same-start memory bound.
    size_t bytes = 0;  // of its record
};

// The field order must match unpackItem exactly. The four flags share one byte as bits 0 to 3.
void packItem(const Item& item, std::string& out)
{
    const Pending& d = item.d;
    putNumber(out, static_cast<uint64_t>(d.stop));
    putNumber(out, static_cast<uint64_t>(d.line));
    putNumber(out, d.lost);
    putNumber(out, d.unmappedRatings);
    putNumber(out, d.ratingsWithoutCountry);
    out += static_cast<char>(d.cuts);
    out += static_cast<char>(d.hasStop | d.twice << 1 | d.lostUpstream << 2 | d.missingSwapTitle << 3);
    putNumber(out, item.unknown.size());
    for (uint32_t u : item.unknown)
        putNumber(out, u);
    putText(out, item.twiceRun);
    putText(out, item.twiceMeant);
    packProgramme(item.p, out);
}

bool unpackItem(const char* at, const char* end, Item& item)
{
    Pending& d = item.d;
    uint64_t stop, line, lost, unmapped, withoutCountry, unknown;
    // Five numbers, then at least two bytes for cuts and flags; a shorter record is damaged.
    if (!takeNumber(at, end, stop) || !takeNumber(at, end, line) || !takeNumber(at, end, lost) ||
        !takeNumber(at, end, unmapped) || !takeNumber(at, end, withoutCountry) || end - at < 2)
        return false;
    d.stop = static_cast<int64_t>(stop);
    d.line = static_cast<int>(line);
    d.lost = static_cast<uint32_t>(lost);
    d.unmappedRatings = static_cast<uint32_t>(unmapped);
    d.ratingsWithoutCountry = static_cast<uint32_t>(withoutCountry);
    d.cuts = static_cast<uint8_t>(*at++);
    const uint8_t flags = static_cast<uint8_t>(*at++);
    d.hasStop = flags & 1;
    d.twice = flags & 2;
    d.lostUpstream = flags & 4;
    d.missingSwapTitle = flags & 8;
    // A count of unknown categories above the bytes left is refused before the resize, so a
    // damaged count cannot demand a huge vector.
    if (!takeNumber(at, end, unknown) || unknown > static_cast<uint64_t>(end - at))
        return false;
    item.unknown.resize(static_cast<size_t>(unknown));
    for (uint32_t& u : item.unknown) {
        uint64_t n;
        if (!takeNumber(at, end, n) || n > 0xFFFFFFFF)
            return false;
        u = static_cast<uint32_t>(n);
    }
    // Any byte left over after the programme also marks the record as damaged.
    return takeText(at, end, item.twiceRun) && takeText(at, end, item.twiceMeant) && unpackProgramme(at, end, item.p) &&
           at == end;
}

}  // namespace

// Lives from the collector's construction to its end; it is shared by programme, which fills it,
// and finish, which drains it.
struct XmltvCollector::State {
    std::string name;
    const ChannelMap& map;
    XmltvOptions options;
    // The programmes by channel (in the order of the channel ids), start and
    // order in the listing.
    RecordSorter items;
    // Each map channel's rank, its place in the iteration order of map.byChannel; it is the first
    // part of the sort key.
    std::map<std::string, uint32_t> channelRank;
    // Counts programmes across the whole listing, so equal starts on a channel keep listing order.
    uint64_t order = 0;
    std::set<std::string> unmapped;
    size_t unmappedProgrammes = 0;
    std::set<std::string> listedChannels;  // the listing's channel ids
    // Each category as the listing spells it: its genre (-1: none), and for
    // one no one gave a genre, its place in unknownNames.
    struct Category {
        // -1 when the spelling has no genre.
        int genre;
        uint32_t unknown;
    };
    std::map<std::string, Category> categories;
    // Categories without a genre, each once however spelt (as first spelt;
    // by categoryKey in unknownIndex).
    std::vector<std::string> unknownNames;
    std::map<std::string, uint32_t> unknownIndex;

    State(const std::string& n, const ChannelMap& m, const XmltvOptions& o)
        : name(n), map(m), options(o), items(itemKeySize, channelKeySize, o.spillFolder, o.memoryLimit)
    {
        // The rank is the map's size before the insert: 0, 1, 2, ... in iteration order.
        for (const auto& mapped : m.byChannel)
            channelRank.emplace(mapped.first, static_cast<uint32_t>(channelRank.size()));
    }

    // How warnings name a programme.
    std::string labelOf(const Item& item) const
    {
        // The origin reads NAME:LINE: programme on "CHANNEL" at "START".
        const std::string& origin = item.p.origin;
        const size_t on = name.size() + 1 + std::to_string(item.d.line).size() + 2 + strlen("programme on ");
        return (on < origin.size() ? origin.substr(on) : origin) + " (line " + std::to_string(item.d.line) + ")";
    }
};

XmltvCollector::XmltvCollector(const std::string& name, const ChannelMap& map, const XmltvOptions& options)
    : state_(new State(name, map, options))
{
}

XmltvCollector::~XmltvCollector() = default;

// Only the id is kept, for finish's check of map channels absent from the listing; it never
// refuses.
bool XmltvCollector::channel(const xmltv::Channel& c, std::string*)
{
    state_->listedChannels.insert(c.id);
    return true;
}

uint64_t XmltvCollector::spilledBytes() const { return state_->items.spilledBytes(); }

// A programme whose channel the map lacks is counted for one warning and skipped without error.
bool XmltvCollector::programme(const xmltv::Programme& x, std::string* error)
{
    State& s = *state_;
    const auto mapped = s.map.byChannel.find(x.channel);
    if (mapped == s.map.byChannel.end()) {
        s.unmapped.insert(x.channel);
        ++s.unmappedProgrammes;
        return true;
    }
    const Service& service = mapped->second;
    const XmltvOptions& options = s.options;
    Item item;
    Pending& d = item.d;
    d.stop = x.stop;
    d.hasStop = x.hasStop;
    d.line = x.line;
    for (const xmltv::Text* t : textsOf(x)) {
        std::string meant;
        // Once one text shows double conversion the rest go unchecked, so the example kept is the
        // first text found.
        const std::string run = d.twice ? std::string() : mojibakeIn(t->value, &meant);
        if (!run.empty()) {
            item.twiceRun = run;
            item.twiceMeant = meant;
        }
        d.twice = d.twice || !run.empty();
        // Checked in every text, so any text holding U+FFFD marks the programme.
        d.lostUpstream = d.lostUpstream || holdsReplacementCharacter(t->value);
    }

    Programme& p = item.p;
    p.onid = service.onid;
    p.tsid = service.tsid;
    p.sid = service.sid;
    p.start = x.start;
    p.table = options.table;
    p.origin = xmltv::describe(s.name, x);

    // The title is taken first in the order of the language preferences.
    const xmltv::Text* title = xmltv::pick(x.titles, options.languages);
    // Only programmes on services of the swap network, and only when a first swap language is
    // given.
    const bool swap = !options.swapFirst.empty() && service.onid == swapNetwork;
    if (swap) {
        // The first-language title replaces the picked one when present; otherwise the picked
        // title stays.
        if (const xmltv::Text* first = xmltv::inLanguage(x.titles, options.swapFirst))
            title = first;
        const xmltv::Text* second = xmltv::inLanguage(x.titles, options.swapSecond);
        d.missingSwapTitle = !second;
        // Without a second-language title the main title fills both places, and the programme is
        // named in one warning.
        p.swapTitle = second ? second->value : title->value;
        p.swapLanguage = options.swapSecond;
    }
    p.title = title->value;
    p.language = languageOf(title);
    const xmltv::Text* sub = xmltv::pick(x.subTitles, options.languages);
    const xmltv::Text* desc = xmltv::pick(x.descs, options.languages);
    // Episode text, subtitle and description joined by " - ", empties left out. "S1 E2", no
    // subtitle and "Pilot" give "S1 E2 - Pilot"; fitShortText trims it later.
    p.shortText =
        joined({xmltv::episodeTextOf(x.episodeNums), sub ? sub->value : "", desc ? desc->value : ""}, " - ");
    if (desc) {
        p.description = desc->value;
        p.descriptionLanguage = languageOf(desc);
    }
    for (const xmltv::Text& c : x.categories) {
        // Categories are cached by exact spelling, so genreOf runs once per spelling in the whole
        // listing.
        auto seen = s.categories.find(c.value);
        if (seen == s.categories.end()) {
            bool known = false;
            State::Category category{options.categories.genreOf(c.value, &known), noUnknown};
            if (!known) {
                // Spellings with one categoryKey share one unknown entry, named as first spelt.
                const auto [at, fresh] = s.unknownIndex.emplace(xmltv::categoryKey(c.value),
                                                                static_cast<uint32_t>(s.unknownNames.size()));
                if (fresh)
                    s.unknownNames.push_back(c.value);
                category.unknown = at->second;
            }
            seen = s.categories.emplace(c.value, category).first;
        }
        const int g = seen->second.genre;
        const uint32_t u = seen->second.unknown;
        // Neither genres nor unknown indices are repeated within one programme.
        if (u != noUnknown && std::find(item.unknown.begin(), item.unknown.end(), u) == item.unknown.end())
            item.unknown.push_back(u);
        if (g >= 0 && std::find(p.genres.begin(), p.genres.end(), g) == p.genres.end())
            p.genres.push_back(static_cast<uint8_t>(g));
    }
    for (const xmltv::SystemValue& r : x.ratings) {
        // A result of 0 means the value gives no minimum age that maps.
        const uint8_t rating = xmltv::parentalRatingOf(r.value);
        if (!rating) {
            ++d.unmappedRatings;
        } else if (options.ratingCountry.empty()) {
            ++d.ratingsWithoutCountry;
        } else if (!p.rating) {
            p.rating = rating;
            p.ratingCountry = options.ratingCountry;
        }
    }
    d.cuts = static_cast<uint8_t>(fitTexts(p));
    // The loss is counted after fitTexts but before fitShortText, so characters in the part of the
    // short text dropped next still count.
    d.lost = static_cast<uint32_t>(lostCharacters(p.title, p.table) + lostCharacters(p.shortText, p.table) +
                                   lostCharacters(p.description, p.table) + lostCharacters(p.swapTitle, p.table));
    // Only what the short event descriptor holds is kept of the short text.
    fitShortText(p);

    // Rank, signed start, then listing order: the sorter yields channels in rank order, each by
    // start, ties in listing order.
    std::string key, record;
    putKey(key, s.channelRank.at(x.channel), 4);
    putSignedKey(key, p.start);
    putKey(key, s.order++, 8);
    packItem(item, record);
    // Fails only when the sorter cannot store the record, for instance when spilling to its folder
    // fails.
    return s.items.add(key, record, error);
}

bool XmltvCollector::finish(const EventSink& emit, std::vector<std::string>& warnings, std::string* error)
{
    State& s = *state_;
    const std::string& name = s.name;
    const XmltvOptions& options = s.options;
    // The sorter must be finished before any group is read.
    if (!s.items.finish(error))
        return false;
    if (!s.unmapped.empty())
        warnings.push_back(name + ": " + std::to_string(s.unmappedProgrammes) +
                           " programmes of channels the channel map does not name left out: " + listed(s.unmapped));
    // Channels of the map the listing has no channel element for: an id
    // written otherwise in the map (the listing's own spelling named when it
    // differs only in case), or a channel the grabber no longer fetches.
    std::set<std::string> absent;
    std::string spelt;
    // spelt keeps only the first map id that matches a listing id without regard to case.
    for (const std::string& id : s.map.order) {
        if (s.listedChannels.count(id))
            continue;
        absent.insert(id);
        for (const std::string& other : s.listedChannels)
            if (spelt.empty() && strcasecmp(other.c_str(), id.c_str()) == 0)
                spelt = "; the listing has \"" + other + "\" where the map has \"" + id + "\"";
    }
    if (!absent.empty())
        warnings.push_back(name + ": the channel map names " + std::to_string(absent.size()) + " channel" +
                           (absent.size() == 1 ? "" : "s") + " the listing does not have (no <channel> element "
                           "with the id): " + listed(absent) + ": receivers' guides of " +
                           (absent.size() == 1 ? "it" : "them") + " stay empty" + spelt);

    // Each collects the programmes named in one warning kind.
    Named lastWithoutStop, zeroLength, overlaps, missingSwapTitle, unmappedRatings, ratingsWithoutCountry, cut;
    size_t unmappedRatingCount = 0, ratingsWithoutCountryCount = 0, lost = 0;
    unsigned cuts = 0;
    std::string firstLost;
    // Texts converted twice upstream, or with characters lost there.
    Named twiceConverted, replaced;
    std::string twiceExample, twiceMeant;
    // Published programmes of each category without a genre, and in all.
    std::vector<size_t> unknownCounts(s.unknownNames.size(), 0);
    size_t unknownProgrammes = 0;

    // Each channel's programmes come by start, equal starts in the order of
    // the listing. A programme without stop ends where the next one that
    // starts later starts: the programmes of one start wait for the next
    // start. An overlap cuts the earlier one's end to the later one's start:
    // each waits for the one after it.
    struct Timed {
        Item item;
        int64_t start = 0, stop = 0;
    };
    // The programmes of the current start, held until a later start is read.
    std::vector<Item> sameStart;
    size_t sameStartBytes = 0;
    Timed previous;
    bool havePrevious = false;
    // Event ids restart at 1 on each channel.
    uint16_t nextId = 0;
    // The last step: what goes out, what is left out.
    const auto publish = [&](Timed& t) {
        const Item& item = t.item;
        const Pending& d = item.d;
        const auto named = [&] { return s.labelOf(item); };
        // A zero-length programme is counted and left out; its counters do not reach other
        // warnings.
        if (t.stop == t.start) {
            zeroLength.add(named);
            return true;
        }
        if (t.stop - t.start > maxDuration)
            return fail(error, item.p.origin + ": lasts " + std::to_string((t.stop - t.start) / 60) + " minutes" +
                                   (d.hasStop ? "" : " (to the channel's next programme)") +
                                   ", more than the 99:59:59 a DVB event can");
        if (d.twice) {
            if (twiceExample.empty()) {
                twiceExample = item.twiceRun;
                twiceMeant = item.twiceMeant;
            }
            twiceConverted.add(named);
        }
        if (d.lostUpstream)
            replaced.add(named);
        if (d.missingSwapTitle)
            missingSwapTitle.add(named);
        if (d.unmappedRatings) {
            unmappedRatingCount += d.unmappedRatings;
            unmappedRatings.add(named);
        }
        if (d.ratingsWithoutCountry) {
            ratingsWithoutCountryCount += d.ratingsWithoutCountry;
            ratingsWithoutCountry.add(named);
        }
        // Checked before the increment, so ids run from 1 to 65535 and the 65536th programme
        // fails.
        if (nextId == 0xFFFF)
            return fail(error, item.p.origin + ": more than 65535 programmes on one channel");
        if (d.cuts) {
            cuts |= d.cuts;
            cut.add(named);
        }
        if (d.lost && firstLost.empty())
            firstLost = item.p.origin;
        lost += d.lost;
        for (uint32_t u : item.unknown)
            if (u < unknownCounts.size())
                ++unknownCounts[u];
        unknownProgrammes += !item.unknown.empty();
        // Below maxDuration, which was checked above, so it fits int32.
        t.item.p.duration = static_cast<int32_t>(t.stop - t.start);
        t.item.p.eventId = ++nextId;
        return emit(t.item.p, error);
    };
    // A programme with its end: the one before it is cut where it starts.
    const auto timed = [&](Timed& t) {
        if (havePrevious) {
            // Since starts come sorted, the cut end never falls before its start. 20:00-21:00 then
            // 20:50 gives 20:00-20:50, one overlap. Two programmes with one start cut the first to
            // zero length, so it is then left out as well.
            if (previous.stop > t.start && previous.stop > previous.start) {
                previous.stop = t.start;
                overlaps.add([&] { return s.labelOf(previous.item); });
            }
            if (!publish(previous))
                return false;
        }
        // The new programme is held back as previous until the one after it is known, or until the
        // channel ends.
        std::swap(previous, t);
        havePrevious = true;
        return true;
    };
    // The programmes of one start, once the next start is known ('next'
    // null: the channel has no later one).
    const auto startDone = [&](const int64_t* next) {
        for (Item& item : sameStart) {
            Timed t;
            t.start = item.p.start;
            t.stop = item.d.stop;
            if (!item.d.hasStop) {
                // With no later start on the channel a stopless programme has no end; it is
                // counted and left out.
                if (!next) {
                    lastWithoutStop.add([&] { return s.labelOf(item); });
                    continue;
                }
                t.stop = *next;
            }
            t.item = std::move(item);
            if (!timed(t))
                return false;
        }
        sameStart.clear();
        sameStartBytes = 0;
        return true;
    };
    // What one start may hold: far more than a listing has, far less than memory.
    const size_t sameStartBound = std::max<size_t>(options.memoryLimit, 4 << 20);
    for (size_t channel = 0; channel < s.items.groups(); ++channel) {
        nextId = 0;
        // Each channel starts with nothing held back; the last one was published when its channel
        // ended.
        havePrevious = false;
        const bool read = s.items.read(
            channel,
            [&](const char*, const char* payload, size_t size, std::string* why) {
                // Checked for every record, so a long channel can be stopped part way.
                if (interrupted(why))
                    return false;
                Item item;
                if (!unpackItem(payload, payload + size, item))
                    return fail(why, name + ": a programme waiting for the others of its channel is damaged");
                item.bytes = size;
                // A new start closes the group before it, giving its stopless programmes this
                // start as their end.
                if (!sameStart.empty() && item.p.start != sameStart.back().p.start && !startDone(&item.p.start))
                    return false;
                sameStartBytes += size;
                if (sameStartBytes > sameStartBound)
                    return fail(why, item.p.origin + ": more than " + std::to_string(sameStartBound >> 20) +
                                         " MB of programmes start at the same time on the channel");
                sameStart.push_back(std::move(item));
                return true;
            },
            error);
        // At the channel's end the last group gets no later start, then the held-back programme
        // goes out.
        if (!read || !startDone(nullptr) || (havePrevious && !publish(previous)))
            return false;
    }

    // Warnings come in a fixed order, each only when its count is non-zero.
    const auto programmes = [](const Named& n) { return ": " + n.text(); };
    if (lastWithoutStop.count)
        warnings.push_back(name + ": " + std::to_string(lastWithoutStop.count) +
                           " programmes without stop and no later programme on their channel left out" +
                           programmes(lastWithoutStop));
    if (zeroLength.count)
        warnings.push_back(name + ": " + std::to_string(zeroLength.count) + " zero-length programmes left out" +
                           programmes(zeroLength));
    if (overlaps.count)
        warnings.push_back(name + ": " + std::to_string(overlaps.count) +
                           " overlapping programmes cut to end where the next one starts" + programmes(overlaps));
    if (missingSwapTitle.count)
        warnings.push_back(name + ": " + std::to_string(missingSwapTitle.count) +
                           " programmes of the swapped network have no " + options.swapSecond + " title; their " +
                           options.swapFirst + " title stands in both places" + programmes(missingSwapTitle));
    if (unknownProgrammes)
        warnings.push_back(unknownCategoriesText(name, s.unknownNames, unknownCounts, unknownProgrammes));
    if (unmappedRatingCount)
        warnings.push_back(name + ": " + std::to_string(unmappedRatingCount) +
                           " ratings without a minimum age of 4 to 18 left out" + programmes(unmappedRatings));
    if (ratingsWithoutCountryCount)
        warnings.push_back(name + ": " + std::to_string(ratingsWithoutCountryCount) +
                           " ratings left out: no --rating-country given" + programmes(ratingsWithoutCountry));
    // cuts is the union of every published programme's bits, so the warning names each kind cut
    // anywhere.
    if (cut.count)
        warnings.push_back(name + ": texts of " + std::to_string(cut.count) + " programmes cut to fit their event (" +
                           joined({cuts & titleCut ? "titles" : "", cuts & descriptionCut ? "descriptions" : "",
                                   cuts & swapTitleCut ? "swap titles" : ""},
                                  ", ") +
                           ")" + programmes(cut));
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

bool xmltvSchedule(const xmltv::Document& doc, const std::string& name, const ChannelMap& map,
                   const XmltvOptions& options, Schedule& out, std::vector<std::string>& warnings,
                   std::string* error)
{
    // Services follow the map's order whether or not the listing has programmes for them.
    out = Schedule();
    for (const std::string& id : map.order)
        out.services.push_back(map.byChannel.at(id));
    XmltvCollector collect(name, map, options);
    // The result is ignored, since channel never refuses.
    for (const xmltv::Channel& c : doc.channels)
        collect.channel(c, error);
    for (const xmltv::Programme& p : doc.programmes)
        if (!collect.programme(p, error))
            return false;
    return collect.finish(
        [&out](Programme& p, std::string*) {
            out.programmes.push_back(std::move(p));
            return true;
        },
        warnings, error);
}

bool loadXmltvEvents(const std::string& xmltvPath, const std::string& channelMapPath, const XmltvOptions& options,
                     std::vector<Service>& services, const EventSink& events, std::vector<std::string>& warnings,
                     std::string* error, uint64_t* spilledBytes)
{
    std::string mapText, why;
    if (!readInputFile(channelMapPath, mapText, &why))
        return fail(error, why);
    ChannelMap map;
    // An empty map is refused, since every programme would then be left out.
    if (!readChannelMap(mapText, map, &why))
        return fail(error, channelMapPath + ": " + why);
    if (map.order.empty())
        return fail(error, channelMapPath + ": the channel map names no channel (one line a channel: CHANNEL-ID ONID "
                           "TSID SID NAME; velmfeed channels writes one to complete)");
    services.clear();
    for (const std::string& id : map.order)
        services.push_back(map.byChannel.at(id));

    XmltvCollector collect(listingName(xmltvPath), map, options);
    // finish runs only after a successful read; the short-circuit skips it otherwise.
    const bool read = readXmltvListing(xmltvPath, collect, warnings, error) && collect.finish(events, warnings, error);
    // Reported whether or not the read succeeded.
    if (spilledBytes)
        *spilledBytes = collect.spilledBytes();
    return read;
}

bool readXmltvListing(const std::string& path, xmltv::Handler& handler, std::vector<std::string>& warnings,
                      std::string* error)
{
    // After a fault in the document the rest is still unpacked: a damaged
    // packed file is named as such, not by the garbage it unpacks to.
    xmltv::DocumentReader reader(listingName(path), handler, &warnings);
    std::string documentError;
    const bool read = readListingPieces(
        path,
        [&](const char* bytes, size_t n, std::string* why) {
            if (interrupted(why))
                return false;
            // After the first document error the pieces are still read but no longer fed, so an
            // unpacking fault found later wins.
            if (documentError.empty())
                reader.feed(bytes, n, &documentError);
            return true;
        },
        error);
    // A failure to read or unpack the file is reported before any document error.
    if (!read)
        return false;
    if (!documentError.empty()) {
        if (error)
            *error = documentError;
        return false;
    }
    // finish runs only on a document fed without error.
    return reader.finish(error);
}

bool languageList(const std::string& arg, std::vector<std::string>& out, std::string* error)
{
    out.clear();
    std::stringstream in(arg);
    std::string code;
    // Codes are separated by commas and kept in the order given, each as its DVB form.
    while (std::getline(in, code, ',')) {
        const std::string dvb = xmltv::dvbLanguage(code);
        // A code with a region ("zh_CN", "en-GB") is refused, even though documents may carry such
        // lang attributes.
        if (dvb.empty() || code.find_first_of("-_") != std::string::npos) {
            if (error)
                *error = "\"" + code + "\" is not a language code (ISO 639: en, eng, zh, chi, ...)";
            return false;
        }
        out.push_back(dvb);
    }
    // An empty argument yields no codes and is refused here.
    if (out.empty()) {
        if (error)
            *error = "no language given";
        return false;
    }
    return true;
}

}  // namespace feed
