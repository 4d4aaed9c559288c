// "velmfeed check --events": each event a receiver's cache holds, as its guide
// shows it: local start and end, title, short text and the first words of the
// description, service by service.
#include <cstdlib>
#include <ctime>

#include "tools/check/event_texts.h"
#include "tools/check/feed_check_run.h"
#include "tools/check/local_time.h"
#include "tools/listing/channel_map.h"
#include "tools/text_format.h"

namespace feed::check {

// Every line goes through report_.shown, so the listing prints even with --quiet; it reads held_,
// not timeline_, to show what a receiver's cache keeps.
void Checker::listEvents()
{
    const LocalTime local(options_.timeZone);
    // With --from at 18:00 and --hours=24, 'to' is 18:00 the next day.
    const int64_t from = options_.from, to = options_.from + options_.hours * 3600;
    report_.shown(format("events from %s to %s (%s):", local.text(from, "%a %Y-%m-%d %H:%M").c_str(),
                        local.text(to, "%a %Y-%m-%d %H:%M").c_str(), local.name().c_str()));
    size_t services = 0;
    for (const auto& [key, list] : held_) {
        // Other services are skipped before being counted, so 'services' stays 0 only when the
        // asked service has no entry in held_ at all.
        if (options_.oneService && (key.onid != options_.onid || key.tsid != options_.tsid || key.sid != options_.sid))
            continue;
        ++services;
        std::vector<const SeenEvent*> within;
        for (const SeenEvent& e : list)
            if (e.start < to && e.start + e.duration > from)
                within.push_back(&e);
        if (within.empty()) {
            // The service's own span is named so the reader can see where to move --from.
            report_.shown(format("%s: no event in this time (its events run from %s to %s)",
                                serviceText(key).c_str(), local.text(list.front().start, "%Y-%m-%d %H:%M").c_str(),
                                local.text(list.back().start + list.back().duration, "%Y-%m-%d %H:%M").c_str()));
            continue;
        }
        report_.shown(format("%s: %zu event%s", serviceText(key).c_str(), within.size(), within.size() == 1 ? "" : "s"));
        for (const SeenEvent* e : within) {
            // The content from its second byte on is what eventTexts reads as the event's
            // descriptor loop.
            const EventTexts texts = eventTexts(e->content.substr(1));
            std::string line = "  " + local.text(e->start, "%a %d %b %H:%M") + "-" +
                               local.text(e->start + e->duration, "%H:%M") + "  " +
                               (texts.title.empty() ? std::string("(no title)") : firstWords(texts.title, 40, 120));
            if (!texts.shortText.empty())
                line += " | " + firstWords(texts.shortText, 20, 80);
            // A description equal to the short text is left out so the line does not repeat it.
            if (!texts.description.empty() && texts.description != texts.shortText)
                line += " | " + firstWords(texts.description, 12, 60);
            report_.shown(line);
        }
    }
    // A service that has events but none in the window already got its own line above; this line
    // means the feed has none of it at all.
    if (options_.oneService && !services)
        report_.shown("events: the feed has no events of service " +
                     serviceIds(options_.onid, options_.tsid, options_.sid));
}

}  // namespace feed::check
