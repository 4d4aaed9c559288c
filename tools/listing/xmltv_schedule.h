// An XMLTV listing as a velmfeed schedule: programmes of the mapped channels as
// DVB events with their texts, genres and ratings, services from the channel map.
#ifndef TOOLS_LISTING_XMLTV_SCHEDULE_H
#define TOOLS_LISTING_XMLTV_SCHEDULE_H

#include <cstdint>
#include <string>
#include <vector>

#include <functional>
#include <memory>

#include "tools/listing/category_genres.h"
#include "tools/listing/channel_map.h"
#include "tools/publish/feed_builder.h"
#include "tools/listing/schedule_file.h"
#include "tools/listing/xmltv_reader.h"

namespace feed {

// The original network whose events the language swapper exchanges texts of.
constexpr int swapNetwork = 0xA045;

struct XmltvOptions {
    // Preferred languages (DVB codes, see xmltv::dvbLanguage): each text field
    // takes the first of them it has, else its first text.
    std::vector<std::string> languages;
    // The swap shape for channels of the swapper's network: the event name in
    // swapFirst, the last extended event descriptor the title in swapSecond
    // (DVB codes). Off when empty.
    std::string swapFirst, swapSecond;
    // Parental ratings go out for this country (three letters); without it
    // ratings are left out.
    std::string ratingCountry;
    // The genres of the categories: the publisher's (--categories), else the
    // built-in words.
    CategoryGenres categories;
    uint8_t table = 0x15;  // the DVB character table the texts will be stored in
    // Where the programmes wait for the others of their channel when they are
    // more than memoryLimit bytes: temporary files in this folder (empty:
    // they are all held).
    std::string spillFolder;
    size_t memoryLimit = 16 << 20;
};

// Takes the events one at a time; false (with the reason) stops.
using EventSink = std::function<bool(Programme& p, std::string* error)>;

// The programmes, resolved per channel in start order (equal starts in document
// order):
//  - a programme without stop ends where the channel's next later-starting
//    programme starts; the channel's last one without stop is left out;
//  - an overlap cuts the earlier programme's end to the later one's start;
//  - zero-length programmes (as given, or after the rules above) are left out;
//  - one lasting more than 99:59:59 (what a DVB event holds) is an error.
// Programmes of channels missing from the map are left out. Each kind of
// leaving out or cutting gives ONE line in 'warnings', naming the first three
// programmes (channel, start, line) and the count; categories without a genre
// give one line counting them and their programmes, naming the most frequent.
// False with the reason (naming file, line and programme) on an error. 'name'
// names the file.
//
// The collector takes the programmes one at a time as the reader hands them
// on and keeps each as its event (texts fitted), sorted by channel and start
// (on disk past options.memoryLimit); finish() resolves the times channel by
// channel.
class XmltvCollector : public xmltv::Handler {
public:
    XmltvCollector(const std::string& name, const ChannelMap& map, const XmltvOptions& options);
    ~XmltvCollector() override;
    // The listing's channels: a channel of the map the listing does not have
    // is named in a warning.
    bool channel(const xmltv::Channel& c, std::string* error) override;
    bool programme(const xmltv::Programme& p, std::string* error) override;
    // The events to 'events': by channel id, each channel's by start, event
    // ids numbered per channel from 1; the warnings appended to 'warnings'.
    bool finish(const EventSink& events, std::vector<std::string>& warnings, std::string* error);
    // The bytes of programmes that waited on disk for the others of their channel.
    uint64_t spilledBytes() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The collector over a whole document, its events unpacked into 'out'.
bool xmltvSchedule(const xmltv::Document& doc, const std::string& name, const ChannelMap& map,
                   const XmltvOptions& options, Schedule& out, std::vector<std::string>& warnings,
                   std::string* error);

// velmfeed's --xmltv: reads the XMLTV file ("-" for standard input; plain or
// packed) piece by piece as it is unpacked, and the channel map file; the
// mapped services in 'services', the events to 'events' as finish() gives them. The warnings go to
// 'warnings' one line each. False with the reason, file named, on an error.
bool loadXmltvEvents(const std::string& xmltvPath, const std::string& channelMapPath, const XmltvOptions& options,
                     std::vector<Service>& services, const EventSink& events, std::vector<std::string>& warnings,
                     std::string* error, uint64_t* spilledBytes = nullptr);
// Reads an XMLTV listing ("-" for standard input; plain, or packed with gzip,
// bzip2 or xz) piece by piece as it is unpacked, into 'handler'. False with the
// reason, file named, when it cannot be read or is no whole XMLTV document.
bool readXmltvListing(const std::string& path, xmltv::Handler& handler, std::vector<std::string>& warnings,
                      std::string* error);
// A list of language codes as velmfeed's options take it ("eng,chi" or
// "en,zh"), as DVB codes; false with the reason for an unknown code.
bool languageList(const std::string& arg, std::vector<std::string>& out, std::string* error);

}  // namespace feed

#endif
