// XMLTV programme fields as DVB event fields: parental ratings, episode numbers
// and languages (genres: genre_words.h).
#ifndef TOOLS_LISTING_XMLTV_FIELDS_H
#define TOOLS_LISTING_XMLTV_FIELDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/listing/xmltv_reader.h"

namespace feed::xmltv {

// The DVB parental rating (1 to 15: minimum age rating + 3) of an XMLTV
// rating value: the first whole number in it ("12", "FSK 16", "12+", "PG-13",
// "TV-14") is the minimum age; ages 4 to 18 map, anything else gives 0 (no
// rating descriptor: 0 to 3 is no age limit, above 18 DVB cannot say).
uint8_t parentalRatingOf(const std::string& value);

// The episode text: "xmltv_ns" numbers ("1.4.0/2": season 2, episode 5) as
// "S2 E5", with the episode count when given ("S2 E5/10"); "onscreen" as it
// stands. Empty for other systems and for xmltv_ns without season or episode.
std::string episodeText(const SystemValue& episode);
// The episode text of a programme: its first xmltv_ns number that gives one,
// else its first onscreen one.
std::string episodeTextOf(const std::vector<SystemValue>& episodes);

// The DVB language code (ISO 639-2, bibliographic form as DVB uses it: "chi",
// "ger", "fre") of an XMLTV lang ("en", "zh_CN", "zh-Hant", "zho", "chi"):
// empty when the lang is empty or not known.
std::string dvbLanguage(const std::string& xmltvLang);

// The text of a field to use: the first language of 'preferred' (DVB codes)
// that the field has, else its first text. Null for a field without texts.
const Text* pick(const std::vector<Text>& texts, const std::vector<std::string>& preferred);
// The text in exactly this language (DVB code), or null.
const Text* inLanguage(const std::vector<Text>& texts, const std::string& dvbLang);

}  // namespace feed::xmltv

#endif
