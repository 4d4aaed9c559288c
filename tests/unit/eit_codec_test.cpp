// The codec for event information sections, event entries, descriptors and
// DVB texts that the emulated EPG cache loads its data with.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "eit/eit_codec.h"
#include "host/eit.h"

namespace eit = emu::eit;

namespace {

// Views the bytes of a string as the unsigned buffer the codec functions take, without copying;
// the pointer is valid only while the string lives and is unchanged.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Renders each byte as two lowercase hex digits and a space, so failed comparisons of binary
// strings print readable bytes instead of raw control characters.
std::string hex(const std::string& s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%02x ", c);
        out += buf;
    }
    return out;
}

// Owns the descriptors that buildDescriptors hands out.
struct DescriptorList {
    // Holds heap descriptors that buildDescriptors appends; the destructor deletes each one, so
    // copying is deleted to keep two lists from deleting the same objects.
    std::list<Descriptor*> list;
    explicit DescriptorList(const std::string& loop) { eit::buildDescriptors(loop, list); }
    DescriptorList() = default;
    ~DescriptorList()
    {
        for (Descriptor* d : list)
            delete d;
    }
    DescriptorList(const DescriptorList&) = delete;
    DescriptorList& operator=(const DescriptorList&) = delete;
};

// Sets the CRC of a complete section after its bytes were changed.
void fixCrc(std::string& section)
{
    // The CRC covers every byte but the last four, which hold it; it is stored most significant
    // byte first, so i = 0 takes bits 24 to 31.
    const uint32_t crc = eit::crc32mpeg2(bytes(section), section.size() - 4);
    for (int i = 0; i < 4; ++i)
        section[section.size() - 4 + i] = static_cast<char>(crc >> (24 - 8 * i));
}

// Records a test failure with the builder's error when the string is empty, but still returns it
// so sampleSection can finish building.
std::string required(const std::string& s, const std::string& error)
{
    EXPECT_FALSE(s.empty()) << error;
    return s;
}

// Every event made here has running status 4 and free_CA_mode left at its default; tests change
// them afterwards where they need other values.
eit::Event makeEvent(uint16_t id, int64_t start, int32_t duration, const std::string& descriptors)
{
    eit::Event ev;
    ev.eventId = id;
    ev.startTime = start;
    ev.duration = duration;
    ev.runningStatus = 4;
    ev.descriptors = descriptors;
    return ev;
}

// A schedule section of three events: one with a short and an extended event
// descriptor, one without descriptors, one with a descriptor of another tag.
eit::Section sampleSection()
{
    // One error string is shared by both builders; required reports it only when a builder
    // returned nothing.
    std::string error;
    eit::Section sec;
    sec.tableId = 0x50;
    sec.serviceId = 0x1234;
    sec.transportStreamId = 0x0A0B;
    sec.originalNetworkId = 41029;
    sec.version = 17;
    sec.sectionNumber = 8;
    sec.lastSectionNumber = 0x18;
    sec.segmentLastSectionNumber = 0x0F;
    sec.lastTableId = 0x51;
    const std::string loop =
        required(eit::shortEventDescriptor("eng", "News", "\x15Headlines", &error), error) +
        required(eit::extendedEventDescriptor(0, 0, "eng", {{"Host", "Ann"}}, "Long text", &error), error);
    // The start 750516300 is 8686 days and 45900 seconds after 1970-01-01, that is 12:45:00, and
    // 5400 seconds encode as 01 30 00.
    sec.events.push_back(makeEvent(0x0102, 750516300, 5400, loop));
    // Event id 0xFFFF and duration 359999 are the largest values the 16-bit id and the BCD
    // duration field can hold (99:59:59).
    sec.events.push_back(makeEvent(0xFFFF, 750521700, 359999, ""));
    // A descriptor loop of four bytes: tag 0x54, length 2, then two payload bytes; this event also
    // gets running status 1 and free_CA_mode set.
    eit::Event third = makeEvent(7, 1700000000, 60, std::string("\x54\x02\x10\x00", 4));
    third.runningStatus = 1;
    third.freeCAMode = true;
    sec.events.push_back(third);
    return sec;
}

// Compares every header field and every event field, descriptors as hex, so a mismatch names the
// event index through SCOPED_TRACE.
void expectSameSection(const eit::Section& a, const eit::Section& b)
{
    EXPECT_EQ(a.tableId, b.tableId);
    EXPECT_EQ(a.serviceId, b.serviceId);
    EXPECT_EQ(a.transportStreamId, b.transportStreamId);
    EXPECT_EQ(a.originalNetworkId, b.originalNetworkId);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.sectionNumber, b.sectionNumber);
    EXPECT_EQ(a.lastSectionNumber, b.lastSectionNumber);
    EXPECT_EQ(a.segmentLastSectionNumber, b.segmentLastSectionNumber);
    EXPECT_EQ(a.lastTableId, b.lastTableId);
    // ASSERT here stops the comparison before the loop would index past the shorter event vector.
    ASSERT_EQ(a.events.size(), b.events.size());
    for (size_t i = 0; i < a.events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.events[i].eventId, b.events[i].eventId);
        EXPECT_EQ(a.events[i].startTime, b.events[i].startTime);
        EXPECT_EQ(a.events[i].duration, b.events[i].duration);
        EXPECT_EQ(a.events[i].runningStatus, b.events[i].runningStatus);
        EXPECT_EQ(a.events[i].freeCAMode, b.events[i].freeCAMode);
        EXPECT_EQ(hex(a.events[i].descriptors), hex(b.events[i].descriptors));
    }
}

TEST(EitCrcTest, CheckValueAndSectionResidue)
{
    const char* check = "123456789";
    // The standard check value of this CRC over the nine ASCII digits.
    EXPECT_EQ(eit::crc32mpeg2(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
    // With no input bytes, the result is the initial register value, all ones.
    EXPECT_EQ(eit::crc32mpeg2(nullptr, 0), 0xFFFFFFFFu);

    std::string error;
    const std::string section = eit::writeSection(sampleSection(), &error);
    ASSERT_FALSE(section.empty()) << error;
    // Running the CRC over a whole section, including its own four CRC bytes, leaves a residue of
    // zero, which is how a reader can check a section.
    EXPECT_EQ(eit::crc32mpeg2(bytes(section), section.size()), 0u);
}

TEST(EitTimeTest, StartTimesAgainstKnownDates)
{
    struct Case {
        int64_t unixTime;
        uint8_t field[5];
    };
    // Each field is a 16-bit Modified Julian Date followed by hours, minutes and seconds in BCD;
    // for example 0 seconds is MJD 40587 = 0x9E8B at 00:00:00, and -1 is MJD 40586 = 0x9E8A at
    // 23:59:59.
    const Case cases[] = {
        {750516300, {0xC0, 0x79, 0x12, 0x45, 0x00}},   // 1993-10-13 12:45:00
        {0, {0x9E, 0x8B, 0x00, 0x00, 0x00}},           // 1970-01-01, MJD 40587
        {-1, {0x9E, 0x8A, 0x23, 0x59, 0x59}},          // the second before
        {-3506716800, {0x00, 0x00, 0x00, 0x00, 0x00}}, // 1858-11-17, MJD 0
        {2155593599, {0xFF, 0xFF, 0x23, 0x59, 0x59}},  // 2038-04-22, the last day
        {2147483648, {0xFF, 0xA2, 0x03, 0x14, 0x08}},  // beyond a 32-bit time_t
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unixTime);
        uint8_t field[5] = {};
        // Both directions are checked: encoding must give exactly the five bytes, and decoding
        // those bytes must give back the same Unix time.
        ASSERT_TRUE(eit::encodeStartTime(c.unixTime, field));
        EXPECT_EQ(0, memcmp(field, c.field, 5));
        int64_t decoded = 0;
        ASSERT_TRUE(eit::decodeStartTime(c.field, decoded));
        EXPECT_EQ(decoded, c.unixTime);
    }

    uint8_t field[5];
    // 2155593600 is 86400 seconds past the last second of MJD 65535, so the day number no longer
    // fits 16 bits.
    EXPECT_FALSE(eit::encodeStartTime(2155593600, field));      // MJD 65536
    // -3506716800 is -40587 days, MJD 0, so one second earlier falls before the first encodable
    // day.
    EXPECT_FALSE(eit::encodeStartTime(-3506716800 - 1, field)); // before MJD 0

    const uint8_t invalid[][5] = {
        {0xC0, 0x79, 0x1A, 0x45, 0x00},  // digit above 9
        {0xC0, 0x79, 0x12, 0x4F, 0x00},
        {0xC0, 0x79, 0x24, 0x00, 0x00},  // hour 24
        {0xC0, 0x79, 0x12, 0x60, 0x00},  // minute 60
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // undefined
    };
    for (const auto& f : invalid) {
        int64_t t = 0;
        // The bytes are printed as hex because the array is not text.
        EXPECT_FALSE(eit::decodeStartTime(f, t)) << hex(std::string(f, f + 5));
    }
}

TEST(EitTimeTest, Durations)
{
    struct Case {
        int32_t seconds;
        uint8_t field[3];
    };
    // 5400 seconds is 1 h 30 min and encodes as 01 30 00; 359999 is 99 h 59 min 59 s, the top of
    // two BCD digits per field.
    const Case cases[] = {{5400, {0x01, 0x30, 0x00}}, {359999, {0x99, 0x59, 0x59}}, {0, {0, 0, 0}}};
    for (const Case& c : cases) {
        uint8_t field[3] = {};
        ASSERT_TRUE(eit::encodeDuration(c.seconds, field));
        EXPECT_EQ(0, memcmp(field, c.field, 3)) << c.seconds;
        int32_t decoded = -1;
        ASSERT_TRUE(eit::decodeDuration(c.field, decoded));
        EXPECT_EQ(decoded, c.seconds);
    }
    uint8_t field[3];
    // 360000 seconds would need 100 hours, beyond two BCD digits, and negative durations are
    // refused too.
    EXPECT_FALSE(eit::encodeDuration(360000, field));
    EXPECT_FALSE(eit::encodeDuration(-1, field));
    // A minute digit 0xA, a minute of 60 and an hour digit 0xA: each must be refused on decoding.
    const uint8_t bad[][3] = {{0x00, 0x5A, 0x00}, {0x00, 0x60, 0x00}, {0xA0, 0x00, 0x00}};
    for (const auto& f : bad) {
        int32_t s;
        EXPECT_FALSE(eit::decodeDuration(f, s)) << hex(std::string(f, f + 3));
    }
}

TEST(EitSectionTest, WriteAndReadBackWithStuffing)
{
    const eit::Section first = sampleSection();
    eit::Section second;
    // A second section of another table id with default header values and a single event, so the
    // read-back covers both defaults and set values.
    second.tableId = 0x4E;
    second.serviceId = 99;
    second.events.push_back(makeEvent(1, 1243857600, 1800, ""));

    std::string error;
    const std::string a = eit::writeSection(first, &error);
    ASSERT_FALSE(a.empty()) << error;
    const std::string b = eit::writeSection(second, &error);
    ASSERT_FALSE(b.empty()) << error;
    // Header flags: section_syntax_indicator set, current_next_indicator set.
    EXPECT_EQ(static_cast<uint8_t>(a[1]) & 0x80, 0x80);
    EXPECT_EQ(static_cast<uint8_t>(a[5]) & 0x01, 0x01);
    // The 12-bit section_length in bytes 1 and 2 counts the bytes after itself, so it plus the 3
    // bytes up to and including it equals the section size.
    EXPECT_EQ(((static_cast<uint8_t>(a[1]) & 0x0F) << 8 | static_cast<uint8_t>(a[2])) + 3, static_cast<int>(a.size()));

    // 0xFF stuffing before, between and after the sections must be skipped by the reader without
    // producing errors.
    const std::string file = std::string(3, '\xFF') + a + std::string(5, '\xFF') + b + std::string(2, '\xFF');
    const eit::ReadResult result = eit::readSections(bytes(file), file.size());
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.sections.size(), 2u);
    expectSameSection(result.sections[0], first);
    expectSameSection(result.sections[1], second);

    // The cache stores each event as its entry in the section, byte for byte.
    std::string entries;
    for (const eit::Event& ev : first.events) {
        // Each entry is encoded alone and decoded back, so the single-entry path is checked apart
        // from whole sections.
        const std::string entry = eit::encodeEventEntry(ev, &error);
        ASSERT_FALSE(entry.empty()) << error;
        eit::Event back;
        ASSERT_TRUE(eit::decodeEventEntry(bytes(entry), entry.size(), back, &error)) << error;
        EXPECT_EQ(back.eventId, ev.eventId);
        EXPECT_EQ(back.startTime, ev.startTime);
        EXPECT_EQ(back.descriptors, ev.descriptors);
        entries += entry;
    }
    // The event entries start right after the fixed section header and appear in event order, so
    // their concatenation must match that stretch of the written section byte for byte.
    EXPECT_EQ(hex(a.substr(eit::sectionHeaderSize, entries.size())), hex(entries));
}

TEST(EitSectionTest, WriterRefusesWhatDoesNotFit)
{
    // 14 header bytes, one 12-byte event header and the CRC leave 4066 bytes for
    // the descriptors of a 4096-byte section.
    eit::Section full;
    // 14 + 12 + 4066 + 4 = 4096 bytes, exactly the largest section the writer accepts.
    full.events.push_back(makeEvent(1, 0, 60, std::string(4066, 'x')));
    std::string error;
    EXPECT_EQ(eit::writeSection(full, &error).size(), eit::maxSectionSize) << error;

    struct Case {
        const char* what;
        eit::Section section;
    };
    std::vector<Case> cases;
    // One more descriptor byte makes the section 4097 bytes.
    full.events[0].descriptors.push_back('x');
    cases.push_back({"one byte over 4096", full});
    // A fresh Section per case keeps one fault per case, so each refusal is caused by the named
    // field alone.
    eit::Section s;
    s.tableId = 0x42;
    cases.push_back({"table id", s});
    s = eit::Section();
    s.version = 32;
    cases.push_back({"version", s});
    s = eit::Section();
    s.events.push_back(makeEvent(1, 0, 360000, ""));
    cases.push_back({"duration", s});
    // The same one-event section is reused with a start time one second past the last encodable
    // one.
    s.events[0] = makeEvent(1, 2155593600, 60, "");
    cases.push_back({"start time", s});
    s.events[0] = makeEvent(1, 0, 60, std::string(4096, 'x'));
    cases.push_back({"descriptor loop", s});
    for (const Case& c : cases) {
        std::string why;
        // A refused section comes back as an empty string, and the reason must be written to the
        // error out-parameter.
        EXPECT_EQ(eit::writeSection(c.section, &why), "") << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

// A file of two sections, spoiled in one way per case: the reader refuses what
// is broken, says where, and goes on where it can.
TEST(EitReadTest, RefusesBadInputAndSaysWhere)
{
    std::string error;
    const std::string a = eit::writeSection(sampleSection(), &error);
    eit::Section small;
    small.events.push_back(makeEvent(5, 1243857600, 60, ""));
    const std::string b = eit::writeSection(small, &error);
    ASSERT_FALSE(a.empty() || b.empty()) << error;
    // The second section starts right after the first, so errors about it must name byte a.size().
    const std::string atB = "section at byte " + std::to_string(a.size());

    struct Case {
        const char* what;
        std::string file;
        size_t sections;  // read
        std::string where;
        std::string why;
    };
    std::vector<Case> cases;

    // One byte short: the second section's length reaches past the end of the file.
    cases.push_back({"file cut inside the second section", a + b.substr(0, b.size() - 1), 1, atB, "past the end"});
    // Only two bytes of the second header remain, fewer than the three that hold the section
    // length.
    cases.push_back({"file cut inside a header", a + b.substr(0, 2), 1, atB, "cut short"});

    std::string badCrc = a;
    // Flips one bit inside the first section without recomputing the CRC, so only the CRC check
    // can catch it.
    badCrc[20] ^= 0x01;
    cases.push_back({"bad CRC", badCrc + b, 1, "section at byte 0", "CRC"});

    std::string tooLong = a;
    // Sets the length field to 0xFF0, which stays under the 4093 limit but reaches past the end of
    // the file; the test expects no section and one error.
    tooLong[1] = static_cast<char>(0xFF);
    tooLong[2] = static_cast<char>(0xF0);
    cases.push_back({"section length past the end", tooLong + b, 0, "section at byte 0", "past the end"});

    // The first event's descriptor loop claims 0x0FFF bytes.
    std::string loopPast = a;
    // Bytes 10 and 11 of an event entry hold the 12-bit descriptors_loop_length; the CRC is fixed
    // so the loop check, not the CRC, reports the fault.
    loopPast[eit::sectionHeaderSize + 10] |= 0x0F;
    loopPast[eit::sectionHeaderSize + 11] = static_cast<char>(0xFF);
    fixCrc(loopPast);
    cases.push_back({"descriptor loop past the section", loopPast + b, 1, "event entry at byte 14", "descriptor loop"});

    // The last event's descriptor loop one byte longer: it ends in the CRC.
    std::string oneOver = b;
    // The small section's only event has an empty loop; a length of 1 makes the loop end inside
    // the CRC.
    oneOver[eit::sectionHeaderSize + 11] = 1;
    fixCrc(oneOver);
    cases.push_back({"descriptor loop one byte past the section", a + oneOver, 1, atB, "descriptor loop"});

    std::string unknownTable = a;
    unknownTable[0] = 0x42;
    // The CRC is recomputed after each edit below so that the intended check, and not the CRC, is
    // the one that fails.
    fixCrc(unknownTable);
    cases.push_back({"unknown table id", unknownTable + b, 1, "section at byte 0", "table id 0x42"});

    // Table id 0x4E with section_length 5: 8 bytes in all, fewer than a header and a CRC; the test
    // expects the reader to go on and read the next section.
    std::string tooShort("\x4E\xF0\x05\x00\x00\x00\x00\x00", 8);
    cases.push_back({"section length below an event section", tooShort + b, 1, "section at byte 0", "too short"});

    // section_length 0xFFE = 4094, one above the limit; the test expects the following section to
    // be read all the same.
    std::string oversized = std::string("\x4E\xFF\xFE", 3) + std::string(4094, '\0');
    cases.push_back({"section length above 4093", oversized + b, 1, "section at byte 0", "exceeds 4093"});

    // An event area of 5 bytes: too few for an event header.
    eit::Section none;
    std::string stub = eit::writeSection(none, &error);
    // Five zero bytes are inserted as the event area and the length's low byte is raised by 5; the
    // empty section's length is small enough that this byte does not overflow.
    stub.insert(eit::sectionHeaderSize, 5, '\0');
    stub[2] = static_cast<char>(stub[2] + 5);
    fixCrc(stub);
    cases.push_back({"event header cut short", stub + b, 1, "event entry at byte 14", "12 bytes"});

    std::string badTime = a;
    // Entry offset 4 is the first BCD byte after the two MJD bytes; 0x3A has a digit above 9.
    badTime[eit::sectionHeaderSize + 4] = 0x3A;  // hours of the first event
    fixCrc(badTime);
    cases.push_back({"start time not BCD", badTime + b, 1, "section at byte 0", "start_time"});

    std::string noSyntax = a;
    // Clears the top bit of byte 1, the section_syntax_indicator.
    noSyntax[1] &= 0x7F;
    fixCrc(noSyntax);
    cases.push_back({"section_syntax_indicator 0", noSyntax + b, 1, "section at byte 0", "syntax"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const eit::ReadResult r = eit::readSections(bytes(c.file), c.file.size());
        ASSERT_EQ(r.sections.size(), c.sections);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_NE(r.errors[0].find(c.where), std::string::npos) << r.errors[0];
        EXPECT_NE(r.errors[0].find(c.why), std::string::npos) << r.errors[0];
        // When the first section was the spoiled one, the one section read must be the second,
        // which holds a single event.
        if (c.sections == 1 && c.file.compare(0, a.size(), a) != 0) {
            EXPECT_EQ(r.sections[0].events.size(), small.events.size()) << "the section after the bad one";
        }
    }
}

// Every cut of a valid file reads the sections before the cut and reports an
// error exactly when the cut falls inside a section.
TEST(EitReadTest, EveryTruncationIsReportedWithoutReadingPastTheEnd)
{
    std::string error;
    const std::string a = eit::writeSection(sampleSection(), &error);
    eit::Section small;
    small.events.push_back(makeEvent(5, 1243857600, 60, ""));
    const std::string b = eit::writeSection(small, &error);
    const std::string file = a + b;
    for (size_t cut = 0; cut <= file.size(); ++cut) {
        // A copy of exactly 'cut' bytes, so that a read past it is caught by the
        // address sanitizer.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[cut ? cut : 1]);
        memcpy(copy.get(), file.data(), cut);
        const eit::ReadResult r = eit::readSections(copy.get(), cut);
        // For example a cut anywhere from a.size() up to one byte before file.size() must yield
        // only the first section.
        const size_t whole = cut >= file.size() ? 2 : cut >= a.size() ? 1 : 0;
        // Cuts at 0, between the sections or at the end leave only whole sections, so no error is
        // expected there; every other cut must give exactly one.
        const bool boundary = cut == 0 || cut == a.size() || cut == file.size();
        ASSERT_EQ(r.sections.size(), whole) << cut;
        ASSERT_EQ(r.errors.size(), boundary ? 0u : 1u) << cut;
    }
}

TEST(EitEntryTest, DecodeRefusesEntriesOfTheWrongSize)
{
    std::string error;
    const std::string entry = eit::encodeEventEntry(makeEvent(3, 0, 60, "\x54\x01\x20"), &error);
    // 12 bytes of event header and the 3-byte descriptor loop.
    ASSERT_EQ(entry.size(), 15u) << error;
    const struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"header cut short", entry.substr(0, 11)},
        {"descriptor loop cut short", entry.substr(0, 14)},
        {"bytes after the loop", entry + "x"},
    };
    for (const auto& c : cases) {
        eit::Event ev;
        std::string why;
        EXPECT_FALSE(eit::decodeEventEntry(bytes(c.data), c.data.size(), ev, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(EitDescriptorTest, BuildsHostObjectsAndStopsAtAnOverrun)
{
    std::string error;
    const std::string shortEvent = eit::shortEventDescriptor("chi", "\x13\xD6\xD0", "\x15text", &error);
    const std::string extended =
        eit::extendedEventDescriptor(1, 2, "eng", {{"Director", "Someone"}, {"Year", "1999"}}, "\x05more", &error);
    const std::string other("\x54\x02\x10\x20", 4);
    // Tag 0x4D claiming 3 payload bytes with only 2 left: the builder drops it and ends the loop,
    // so 3 objects remain.
    const std::string overrun("\x4D\x03\x65\x6E", 4);  // claims 3 bytes, has 2
    ASSERT_FALSE(shortEvent.empty() || extended.empty()) << error;

    DescriptorList d(shortEvent + extended + other + overrun);
    ASSERT_EQ(d.list.size(), 3u);
    auto it = d.list.begin();

    const auto* s = dynamic_cast<ShortEventDescriptor*>(*it++);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Tag(), 0x4D);
    EXPECT_EQ(s->language_code, "chi");
    EXPECT_EQ(s->event_name, "\x13\xD6\xD0");
    EXPECT_EQ(s->text, "\x15text");
    // raw keeps the whole descriptor, tag and length included, exactly as it was in the loop.
    EXPECT_EQ(hex(s->raw), hex(shortEvent));

    const auto* e = dynamic_cast<ExtendedEventDescriptor*>(*it++);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Tag(), 0x4E);
    EXPECT_EQ(e->descriptor_number, 1);
    EXPECT_EQ(e->last_descriptor_number, 2);
    EXPECT_EQ(e->language_code, "eng");
    ASSERT_EQ(e->items.size(), 2u);
    EXPECT_EQ(e->items[0].first, "Director");
    EXPECT_EQ(e->items[0].second, "Someone");
    EXPECT_EQ(e->items[1].first, "Year");
    EXPECT_EQ(e->items[1].second, "1999");
    EXPECT_EQ(e->text, "\x05more");
    EXPECT_EQ(hex(e->raw), hex(extended));

    const Descriptor* o = *it;
    EXPECT_EQ(o->Tag(), 0x54);
    // A tag the builder has no class for yields a plain Descriptor, not one of the event
    // descriptor types.
    EXPECT_EQ(dynamic_cast<const ShortEventDescriptor*>(o), nullptr);
    EXPECT_EQ(hex(o->raw), hex(other));
}

TEST(EitDescriptorTest, FieldLengthsPastTheDescriptorAreCut)
{
    // A short event descriptor of 6 payload bytes whose name claims 200 bytes,
    // followed by an extended one whose items claim more than it holds; the
    // trailing bytes show any read beyond a descriptor.
    const std::string loop = std::string("\x4D\x06" "eng\xC8" "ab", 8) +
                             std::string("\x4E\x07\x01" "deu\x30\x05" "Q", 9) + "ZZZZ";
    DescriptorList d(loop);
    // The trailing "ZZZZ" reads as tag 0x5A with length 0x5A, far more than the 2 bytes left, so
    // it is dropped and only two descriptors remain.
    ASSERT_EQ(d.list.size(), 2u);
    const auto* s = dynamic_cast<ShortEventDescriptor*>(d.list.front());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->event_name, "ab");
    EXPECT_EQ(s->text, "");
    const auto* e = dynamic_cast<ExtendedEventDescriptor*>(d.list.back());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->language_code, "deu");
    ASSERT_EQ(e->items.size(), 1u);
    EXPECT_EQ(e->items[0].first, "Q");
    EXPECT_EQ(e->text, "");
}

TEST(EitDescriptorTest, BuildersRefuseOversizedContent)
{
    std::string why;
    // 3 language bytes, 1 + 200 name bytes and 1 + 51 text bytes make a payload of 256, one above
    // what the 8-bit descriptor length holds.
    EXPECT_EQ(eit::shortEventDescriptor("eng", std::string(200, 'n'), std::string(51, 't'), &why), "");
    EXPECT_FALSE(why.empty());
    // With 50 text bytes the payload is 255, plus the 2-byte tag and length: 257.
    EXPECT_EQ(eit::shortEventDescriptor("eng", std::string(200, 'n'), std::string(50, 't'), &why).size(), 257u);
    why.clear();
    // A language code must have three bytes.
    EXPECT_EQ(eit::shortEventDescriptor("en", "n", "t", &why), "");
    EXPECT_FALSE(why.empty());
    why.clear();
    // A descriptor number above the last descriptor number is refused.
    EXPECT_EQ(eit::extendedEventDescriptor(3, 2, "eng", {}, "t", &why), "");
    EXPECT_FALSE(why.empty());
    why.clear();
    // The number byte, 3 language bytes, the items length and the text length take 6 payload
    // bytes, leaving 249 for text; 250 does not fit.
    EXPECT_EQ(eit::extendedEventDescriptor(0, 0, "eng", {}, std::string(250, 't'), &why), "");
    EXPECT_FALSE(why.empty());
    why.clear();
    // 16 descriptors of 249 text bytes at most.
    EXPECT_EQ(eit::extendedEventDescriptors("eng", std::string(16 * 249, 't'), &why).size(), 16u) << why;
    EXPECT_TRUE(eit::extendedEventDescriptors("eng", std::string(16 * 249 + 1, 't'), &why).empty());
    EXPECT_FALSE(why.empty());
}

bool haveIconv(const char* charset)
{
    // iconv_open reports an unknown charset by returning (iconv_t)-1; otherwise the descriptor is
    // closed right away, as only its existence is tested.
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

TEST(EitTextTest, TablesDecodeToUtf8)
{
    const struct {
        const char* what;
        std::string raw;
        std::string utf8;
    } cases[] = {
        {"empty", "", ""},
        {"default, plain", "News at ten", "News at ten"},
        {"default, diacritic before its letter", "Caf\xC2" "e \xC8u", "Caf\xC3\xA9 \xC3\xBC"},
        {"default, own characters", "\xA9\xB4\xE8", "\xE2\x80\x98\xC3\x97\xC5\x81"},
        {"UTF-8", "\x15Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        {"GB 2312", "\x13\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"UCS-2", std::string("\x11\x00\x41\x04\x14\x4E\x2D", 7), "A\xD0\x94\xE4\xB8\xAD"},
        {"ISO 8859-5", "\x01\xB4", "\xD0\x94"},
        {"ISO 8859-9", "\x05\xDE\xFD", "\xC5\x9E\xC4\xB1"},
        {"ISO 8859-15", "\x0B\xA4", "\xE2\x82\xAC"},
        {"ISO 8859-n after 0x10", std::string("\x10\x00\x02\xB1", 4), "\xC4\x85"},
        {"unknown selector: Latin-1", "\x1C\xE9", "\xC3\xA9"},
        {"reserved ISO 8859-12: Latin-1", "\x08\xE9", "\xC3\xA9"},
        {"line break, default", "A\x8A" "B", "A\nB"},
        {"line break, ISO 8859-9", "\x05" "A\x8A" "B", "A\nB"},
        {"line break, UCS-2", std::string("\x11\x00" "A\xE0\x8A\x00" "B", 7), "A\nB"},
        {"line break, UTF-8", "\x15" "A\xEE\x82\x8A" "B", "A\nB"},
        {"other control codes go", "\x86" "A\x87\x9F" "B", "AB"},
        {"control codes go, UTF-8", "\x15\xEE\x82\x86" "A\xEE\x82\x87", "A"},
        {"invalid UTF-8 replaced", "\x15\xFF" "A", "\xEF\xBF\xBD" "A"},
        {"UTF-8 past U+10FFFF replaced", "\x15" "a\xF4\x90\x80\x80" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"overlong UTF-8 replaced", "\x15\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"odd UCS-2 byte replaced", std::string("\x11\x00" "A\x00", 4), "A\xEF\xBF\xBD"},
        {"diacritic at the end replaced", "a\xC2", "a\xEF\xBF\xBD"},
        {"selector only", "\x15", ""},
        {"ISO 8859-n selector cut short", std::string("\x10\x00", 2), ""},
    };
    // A first byte below 0x20 selects the character table; text without one uses the default
    // table.
    for (const auto& c : cases)
        EXPECT_EQ(hex(eit::textToUtf8(c.raw)), hex(c.utf8)) << c.what;
}

TEST(EitTextTest, WriterEncodesForEachTable)
{
    const struct {
        uint8_t table;
        std::string utf8;
        std::string raw;
    } cases[] = {
        {0x00, "Caf\xC3\xA9\nB", "Caf\xC2" "e\x8A" "B"},
        {0x05, "\xC5\x9E" "a\nb", "\x05\xDE" "a\x8A" "b"},
        {0x05, "\xE4\xB8\xAD" "a", "\x05?a"},  // not in the table
        {0x0B, "\xE2\x82\xAC", "\x0B\xA4"},
        {0x11, "A\xE4\xB8\xAD\n", std::string("\x11\x00" "A\x4E\x2D\xE0\x8A", 7)},
        {0x13, "\xE4\xB8\xAD\xE6\x96\x87", "\x13\xD6\xD0\xCE\xC4"},
        {0x15, "\xC3\xBC\n", "\x15\xC3\xBC\xEE\x82\x8A"},
        {0x15, "a\xFF" "b", "\x15" "a?b"},  // invalid input
    };
    for (const auto& c : cases) {
        std::string why;
        // The first byte of the result is the table selector for every table but 0x00, which
        // writes none.
        const std::string raw = eit::utf8ToText(c.utf8, c.table, &why);
        EXPECT_EQ(hex(raw), hex(c.raw)) << int(c.table) << " " << why;
        // Where characters outside the table were replaced by '?', the text cannot round-trip, so
        // only exact cases are decoded back.
        if (c.raw.find('?') == std::string::npos) {
            EXPECT_EQ(hex(eit::textToUtf8(raw)), hex(c.utf8)) << int(c.table);
        }
    }
    for (uint8_t table : {0x08, 0x10, 0x16, 0x41}) {
        std::string why;
        // Each of these table numbers is refused with an empty result and a reason.
        EXPECT_EQ(eit::utf8ToText("x", table, &why), "") << int(table);
        EXPECT_FALSE(why.empty()) << int(table);
    }
}

// The built-in default table, used where the C library lacks ISO 6937, gives
// what the library gives.
TEST(EitTextTest, OwnDefaultTableAgreesWithTheCLibrary)
{
    if (!haveIconv("ISO_6937"))
        GTEST_SKIP() << "the C library has no ISO 6937";
    for (int b = 0x20; b <= 0xFF; ++b) {
        // Control codes and diacritical marks do not decode as single bytes on their own, so they
        // are left out of the byte-by-byte comparison.
        if ((b >= 0x80 && b <= 0x9F) || (b >= 0xC1 && b <= 0xCF))
            continue;  // control codes; diacritical marks
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(hex(eit::iso6937ToUtf8(one)), hex(eit::textToUtf8(one))) << std::hex << b;
    }
    // The library puts the combining mark after its letter, where textToUtf8 (see
    // TablesDecodeToUtf8) gives the precomposed letter; only single bytes are compared with it
    // above.
    EXPECT_EQ(eit::iso6937ToUtf8("Caf\xC2" "e"), "Cafe\xCC\x81");
    // A mark with no letter after it gives the replacement character U+FFFD.
    EXPECT_EQ(eit::iso6937ToUtf8("\xCF" "c\xC2"), "c\xCC\x8C\xEF\xBF\xBD");
}

// Builds one extended event descriptor with no items; a failed build is recorded and an empty
// string returned.
std::string extended(uint8_t number, uint8_t last, const char* lang, const std::string& text)
{
    std::string error;
    std::string d = eit::extendedEventDescriptor(number, last, lang, {}, text, &error);
    EXPECT_FALSE(d.empty()) << error;
    return d;
}

TEST(EitExtendedTextTest, PartsAreOrderedAndJoinedBeforeDecoding)
{
    // "€" is E2 82 AC and "中" E4 B8 AD in UTF-8, "中" 4E 2D in UCS-2.
    const struct {
        const char* what;
        std::string loop;  // in stream order
        std::string text;
    } cases[] = {
        {"UTF-8 characters cut between three parts, given out of order",
         extended(2, 2, "eng", "\x15\xAD!") + extended(0, 2, "eng", "\x15" "a\xE2\x82") +
             extended(1, 2, "eng", "\x15\xAC" "b\xE4\xB8"),
         "a\xE2\x82\xAC" "b\xE4\xB8\xAD!"},
        {"selector in the first part only",
         extended(0, 2, "eng", "\x15" "a\xE2") + extended(1, 2, "eng", "\x82\xAC") + extended(2, 2, "eng", "c"),
         "a\xE2\x82\xAC" "c"},
        {"UCS-2 cut inside a character",
         extended(0, 1, "chi", std::string("\x11\x00" "A\x4E", 4)) + extended(1, 1, "chi", "\x11\x2D"),
         "A\xE4\xB8\xAD"},
        {"parts in different tables", extended(0, 1, "tur", "\x05\xDE") + extended(1, 1, "tur", "\x15\xC3\xBC"),
         "\xC5\x9E\xC3\xBC"},
        {"two languages, each in order",
         extended(1, 1, "eng", "two") + extended(0, 0, "chi", "\x13\xD6\xD0") + extended(0, 1, "eng", "one "),
         "one two\n\xE4\xB8\xAD"},
        {"line break code", extended(0, 0, "eng", "first\x8Asecond"), "first\nsecond"},
        {"other descriptors ignored",
         eit::shortEventDescriptor("eng", "name", "short") + extended(0, 0, "eng", "long"), "long"},
    };
    // Parts are put in descriptor_number order within each language and their raw texts joined
    // before decoding; the expected result puts languages in the order they first appear,
    // separated by a line break.
    for (const auto& c : cases) {
        DescriptorList d(c.loop);
        EXPECT_EQ(hex(eit::joinedExtendedText(d.list)), hex(c.text)) << c.what;
    }
}

// A long text spread over descriptors: every part decodes on its own (no
// character is cut), and the joined parts give the whole text.
TEST(EitExtendedTextTest, SplitTextsCutBetweenCharacters)
{
    std::string utf8;
    for (int i = 0; i < 200; ++i)
        utf8 += "ab\xE4\xB8\xAD";  // 5 bytes a round: cuts fall inside characters
    std::string ucs2("\x11", 1), gb("\x13", 1);
    // 300 two-byte characters after the selector: 600 bytes, split at even offsets into parts of
    // at most 248, give 3 parts.
    for (int i = 0; i < 300; ++i)
        ucs2 += std::string("\x4E\x2D", 2);
    for (int i = 0; i < 400; ++i)
        gb += i % 2 ? "\xD6\xD0" : "x";  // 3 bytes a round: cuts fall inside characters
    std::string plain = "x";  // puts a diacritical mark where a part would end
    for (int i = 0; i < 200; ++i)
        plain += "a\xC2" "e";  // 'a', then 'e' with an acute accent
    const struct {
        const char* what;
        std::string text;
        size_t parts;
    } cases[] = {
        {"UTF-8", "\x15" + utf8, 5},
        {"UCS-2", ucs2, 3},
        {"GB 2312", gb, 3},
        {"default table with diacritics", plain, 3},
        // A part starting with a tab would read it as a table selector.
        {"default table, a control where a part would start", std::string(249, 'A') + "\tB", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // An empty result means the text could not be split; the error then says why.
        const std::vector<std::string> parts = eit::extendedEventDescriptors("eng", c.text, &error);
        ASSERT_EQ(parts.size(), c.parts) << error;
        std::string loop;
        for (const std::string& p : parts) {
            // 257 bytes is the largest descriptor: 2 header bytes and 255 of payload.
            EXPECT_LE(p.size(), 257u);
            loop += p;
        }
        DescriptorList d(loop);
        ASSERT_EQ(d.list.size(), c.parts);
        int number = 0;
        for (const Descriptor* p : d.list) {
            const auto* e = dynamic_cast<const ExtendedEventDescriptor*>(p);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->descriptor_number, number++);
            EXPECT_EQ(e->last_descriptor_number, static_cast<int>(c.parts - 1));
            // Only text starting with a selector byte below 0x20 is expected to repeat it at the
            // start of each part.
            if (static_cast<uint8_t>(c.text[0]) < 0x20) {
                EXPECT_EQ(e->text[0], c.text[0]) << "each part carries the table's selector";
            }
            // U+FFFD in a decoded part would mean a character was cut between parts.
            EXPECT_EQ(eit::textToUtf8(e->text).find("\xEF\xBF\xBD"), std::string::npos) << "a part decodes alone";
        }
        const std::string whole = eit::textToUtf8(c.text);
        EXPECT_EQ(whole.find("\xEF\xBF\xBD"), std::string::npos);
        // Joining the parts must give the same UTF-8 as decoding the undivided text.
        EXPECT_EQ(eit::joinedExtendedText(d.list), whole);
    }
}

// Where the cut falls near a diacritical mark of the default table (0xC1 to
// 0xCF, before its letter) and in a multi-byte table: each part decoded alone
// gives its share of the whole text, as on a receiver that shows the parts one
// by one. A part holds at most 249 bytes of text.
TEST(EitExtendedTextTest, SplitKeepsMarksWithTheirLetters)
{
    // 247 bytes leave room for two more bytes of the 249 a part can hold, so each case below puts
    // its tricky bytes right at the cut.
    const std::string a247(247, 'a');
    std::string emoji = "\x15" "a";
    for (int i = 0; i < 70; ++i)
        emoji += "\xF0\x9F\x98\x80";  // 4 bytes each: the cut falls on the last one of a character
    const struct {
        const char* what;
        std::string text;
        size_t firstPart;  // bytes of the first part's text
    } cases[] = {
        {"mark as the last byte of a part", a247 + "a\xC2" "ebc", 248},
        {"DVB control code between mark and letter", a247 + "\xC2\x86" "ebc", 247},
        {"cut among several control codes after a mark", a247.substr(1) + "\xC2\x86\x87\x86" "e", 246},
        {"accented letters with control codes in a row", a247.substr(3) + "\xC2\x86" "e\xC2\x86" "e\xC2\x86" "e",
         247},
        {"marks in a row, the last with its letter", a247.substr(1) + "\xC1\xC1\xC1" "e", 248},
        {"a line break after a mark is a character of its own", a247 + "\xC2\x8A" "e", 249},
        {"accented letter at the very end", a247 + "\xC2\x86" "e", 247},
        {"lone mark at the very end", a247 + "aa\xC2", 249},
        {"a control byte where a part would start, after an accented letter",
         a247.substr(1) + "\xC2\x86" "e\tB", 246},
        {"UTF-8 cut on the last byte of a 4-byte character", emoji, 1 + 245},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const std::vector<std::string> parts = eit::extendedEventDescriptors("eng", c.text, &error);
        ASSERT_EQ(parts.size(), 2u) << error;
        std::string loop;
        for (const std::string& p : parts)
            loop += p;
        DescriptorList d(loop);
        ASSERT_EQ(d.list.size(), 2u);
        std::string oneByOne;
        for (const Descriptor* p : d.list) {
            const auto* e = dynamic_cast<const ExtendedEventDescriptor*>(p);
            ASSERT_NE(e, nullptr);
            ASSERT_FALSE(e->text.empty());
            // A part must not start with a byte below 0x20 unless the whole text did, since that
            // byte would be read as a table selector.
            EXPECT_EQ(static_cast<uint8_t>(e->text[0]) < 0x20, static_cast<uint8_t>(c.text[0]) < 0x20)
                << "a part starts with a selector only when the text does";
            oneByOne += eit::textToUtf8(e->text);
        }
        // firstPart counts the whole text of the first part, selector included.
        EXPECT_EQ(static_cast<const ExtendedEventDescriptor*>(d.list.front())->text.size(), c.firstPart);
        const std::string whole = eit::textToUtf8(c.text);
        EXPECT_EQ(hex(oneByOne), hex(whole));
        EXPECT_EQ(hex(eit::joinedExtendedText(d.list)), hex(whole));
    }
}

// In the default table every part starts at or above 0x20, so a run of control
// codes below 0x20 fits only behind another byte of the same part: 248 at most.
TEST(EitExtendedTextTest, SplitRefusesControlRunsLongerThanAPart)
{
    std::string error;
    // 1 + 248 tabs fill the 249 bytes of the first part, leaving "B" to start the second part at
    // or above 0x20.
    const std::vector<std::string> parts = eit::extendedEventDescriptors("eng", "A" + std::string(248, '\t') + "B",
                                                                         &error);
    ASSERT_EQ(parts.size(), 2u) << error;
    EXPECT_EQ(parts[1].back(), 'B');
    // With 249 tabs no part can hold the 'A' and every tab, and a part starting with a tab is not
    // allowed, so the split fails with the reason below.
    EXPECT_TRUE(eit::extendedEventDescriptors("eng", "A" + std::string(249, '\t') + "B", &error).empty());
    EXPECT_NE(error.find("control codes below 0x20"), std::string::npos) << error;
}

}  // namespace
