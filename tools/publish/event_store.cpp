/*
 * Stores programmes compactly: add packs each programme's texts into an append-only block and
 * keeps times, ids and the block position in a small Event record, and at rebuilds a full
 * Programme from both. Services are interned into services_ through serviceIndex_, so each record
 * holds only a small number. keep narrows and reorders the records without touching the blocks, so
 * after it an index means a position in the new order. assignEventIds rebuilds the fields the ids
 * depend on and hands them to feed::assignEventIds service by service.
 */
#include "tools/publish/event_store.h"

#include <algorithm>
#include <map>

#include "tools/publish/event_ids.h"

namespace feed {
namespace {

// Texts go into blocks of this size (a larger event into one of its own).
constexpr size_t blockSize = 1 << 20;

void putNumber(std::string& out, size_t n)
{
    // Seven bits at a time, lowest first, the high bit marking that more follow: 300 is written as
    // 0xAC 0x02.
    while (n >= 0x80) {
        out += static_cast<char>(0x80 | (n & 0x7F));
        n >>= 7;
    }
    out += static_cast<char>(n);
}

void putText(std::string& out, const std::string& text)
{
    putNumber(out, text.size());
    out += text;
}

// Reads back what putNumber and putText wrote.
struct Unpacker {
    const char* at;
    size_t number()
    {
        size_t n = 0;
        // Stops at the first byte without the high bit; no end of buffer is checked, so it must
        // only read what putNumber wrote.
        for (int shift = 0;; shift += 7) {
            const uint8_t b = static_cast<uint8_t>(*at++);
            n |= static_cast<size_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return n;
        }
    }
    std::string text()
    {
        const size_t n = number();
        std::string s(at, n);
        at += n;
        return s;
    }
};

}  // namespace

size_t EventStore::add(const Programme& p)
{
    // The short text mostly ends with the start of the description (episode,
    // sub-title, description, joined): that start is kept once.
    size_t fromDescription = 0;
    std::string shortHead = p.shortText;
    std::vector<size_t> joints{0};
    // 'joints' holds 0 and each position just past a ' - '. Example: 'Ep 3 - Sub - The story'
    // gives 0, 7, 13; with a description starting 'The story' the cut at 13 matches, so the head
    // 'Ep 3 - Sub - ' is stored and fromDescription is 9.
    for (size_t at = p.shortText.find(" - "); at != std::string::npos; at = p.shortText.find(" - ", at + 1))
        joints.push_back(at + 3);
    for (size_t cut : joints) {
        const size_t rest = p.shortText.size() - cut;
        // The first cut that matches wins, which is the earliest and so the longest shared tail;
        // an empty tail is never taken.
        if (rest && rest <= p.description.size() && p.shortText.compare(cut, rest, p.description, 0, rest) == 0) {
            shortHead = p.shortText.substr(0, cut);
            fromDescription = rest;
            break;
        }
    }
    std::string packed;
    putText(packed, p.title);
    putText(packed, shortHead);
    putNumber(packed, fromDescription);
    putText(packed, p.description);
    putText(packed, p.language);
    putText(packed, p.descriptionLanguage);
    putText(packed, p.ratingCountry);
    putText(packed, std::string(p.genres.begin(), p.genres.end()));
    putText(packed, p.swapTitle);
    putText(packed, p.swapLanguage);
    putText(packed, p.origin);

    // A new block starts when the current one lacks room for this record, reserved to 1 MiB or the
    // record's size, so the texts of one record never span two blocks.
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < packed.size()) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(blockSize, packed.size()));
    }
    Event e;
    e.start = p.start;
    e.duration = p.duration;
    const ServiceKey key{p.onid, p.tsid, p.sid};
    auto found = serviceIndex_.find(key);
    if (found == serviceIndex_.end()) {
        // A service seen for the first time gets the next number, its position in services_.
        found = serviceIndex_.emplace(key, static_cast<uint32_t>(services_.size())).first;
        services_.push_back(key);
    }
    e.service = found->second;
    e.block = static_cast<uint32_t>(blocks_.size() - 1);
    e.offset = static_cast<uint32_t>(blocks_.back().size());
    e.size = static_cast<uint32_t>(packed.size());
    e.eventId = p.eventId;
    e.table = p.table;
    e.rating = p.rating;
    blocks_.back() += packed;
    events_.push_back(e);
    return events_.size() - 1;
}

Programme EventStore::at(size_t i) const
{
    const Event& e = events_[i];
    Programme p;
    std::tie(p.onid, p.tsid, p.sid) = services_[e.service];
    p.eventId = e.eventId;
    p.start = e.start;
    p.duration = e.duration;
    p.table = e.table;
    p.rating = e.rating;
    Unpacker u{blocks_[e.block].data() + e.offset};
    p.title = u.text();
    p.shortText = u.text();
    // Reads must follow the order add wrote in; the tail the short text shared with the
    // description is appended back here, undoing the cut made in add.
    const size_t fromDescription = u.number();
    p.description = u.text();
    p.shortText.append(p.description, 0, fromDescription);
    p.language = u.text();
    p.descriptionLanguage = u.text();
    p.ratingCountry = u.text();
    const std::string genres = u.text();
    p.genres.assign(genres.begin(), genres.end());
    p.swapTitle = u.text();
    p.swapLanguage = u.text();
    p.origin = u.text();
    return p;
}

void EventStore::keep(const std::vector<size_t>& indexes)
{
    std::vector<Event> kept;
    kept.reserve(indexes.size());
    // Indexes may repeat or be left out; a repeated one gives records sharing the same texts.
    for (size_t i : indexes)
        kept.push_back(events_[i]);
    events_.swap(kept);
}

std::set<ServiceKey> EventStore::services() const
{
    std::set<ServiceKey> out;
    for (const Event& e : events_)
        out.insert(services_[e.service]);
    return out;
}

bool EventStore::assignEventIds(std::string* error)
{
    // Service by service, with what the ids depend on: service, start,
    // duration, title, description and the order.
    std::vector<std::vector<size_t>> byService(services_.size());
    for (size_t i = 0; i < events_.size(); ++i)
        byService[events_[i].service].push_back(i);
    for (const std::vector<size_t>& indexes : byService) {
        std::vector<Programme> programmes;
        programmes.reserve(indexes.size());
        for (size_t i : indexes) {
            // Only the fields the id order looks at are copied, keeping each Programme small; the
            // k-th programme belongs to the k-th index, which lets the ids be copied back by
            // position.
            const Programme full = at(i);
            Programme p;
            p.onid = full.onid;
            p.tsid = full.tsid;
            p.sid = full.sid;
            p.start = full.start;
            p.duration = full.duration;
            p.title = full.title;
            p.description = full.description;
            programmes.push_back(std::move(p));
        }
        if (!feed::assignEventIds(programmes, error))
            return false;
        for (size_t k = 0; k < indexes.size(); ++k)
            events_[indexes[k]].eventId = programmes[k].eventId;
    }
    return true;
}

}  // namespace feed
