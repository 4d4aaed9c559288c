/*
 * Builds transport stream bytes by hand for tests. splitSections cuts a byte run into sections,
 * and onTheirPids gives each a PID from its table_id, with PMT PIDs taken from the PAT sections
 * among them. tsPackets then wraps the sections into 188-byte packets. sdtSection writes a service
 * description section; withCrc appends its CRC with the EIT code's crc32mpeg2, and also refreshes
 * a section changed later. Multi-byte fields are big-endian, written through put16.
 */
#include "tests/support/ts_capture.h"

#include <map>

#include "eit/eit_sections.h"

namespace velmtest {
namespace {

constexpr size_t kPacketSize = 188;

int byteAt(const std::string& s, size_t i)
{
    return static_cast<uint8_t>(s[i]);
}

void put16(std::string& out, int v)
{
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

}  // namespace

std::vector<std::string> splitSections(const std::string& bytes)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + 3 <= bytes.size();) {
        // section_length is the low 12 bits of bytes 1-2 and counts the bytes after them, so 3 is
        // added: 0x42 0xF0 0x15 gives 3 + 21 = 24 bytes.
        const size_t size = 3 + ((byteAt(bytes, at + 1) & 0x0F) << 8 | byteAt(bytes, at + 2));
        if (at + size > bytes.size())
            break;
        out.push_back(bytes.substr(at, size));
        at += size;
    }
    return out;
}

std::vector<PidSection> onTheirPids(const std::vector<std::string>& sections)
{
    // The PMTs' PIDs by programme number, from the PAT.
    std::map<int, int> pmtPids;
    for (const std::string& s : sections) {
        // Only table_id 0 sections of at least 12 bytes are scanned: 8 header bytes, one entry and
        // the CRC.
        if (s.size() < 12 || byteAt(s, 0) != 0x00)
            continue;
        // Entries of 4 bytes run from byte 8 up to the CRC: program number, then a 13-bit PID. For
        // example, 00 01 E1 00 maps programme 1 to PID 0x100; programme 0 is stored like any
        // other.
        for (size_t i = 8; i + 4 <= s.size() - 4; i += 4)
            pmtPids[byteAt(s, i) << 8 | byteAt(s, i + 1)] = (byteAt(s, i + 2) & 0x1F) << 8 | byteAt(s, i + 3);
    }
    std::vector<PidSection> out;
    for (const std::string& s : sections) {
        const int table = byteAt(s, 0);
        // 0x1FFF, the null PID, stays for unlisted tables and for a PMT whose program_number no
        // PAT entry names.
        int pid = 0x1FFF;
        if (table == 0x00)
            pid = 0x0000;
        else if (table == 0x01)
            pid = 0x0001;
        else if (table == 0x02 && s.size() >= 5 && pmtPids.count(byteAt(s, 3) << 8 | byteAt(s, 4)))
            pid = pmtPids[byteAt(s, 3) << 8 | byteAt(s, 4)];
        else if (table == 0x40 || table == 0x41)
            pid = 0x0010;
        else if (table == 0x42 || table == 0x46 || table == 0x4A)
            pid = 0x0011;
        else if (table >= 0x4E && table <= 0x6F)
            pid = 0x0012;
        else if (table == 0x70 || table == 0x73)
            pid = 0x0014;
        out.push_back({pid, s});
    }
    return out;
}

std::string tsPackets(const std::vector<PidSection>& sections)
{
    std::map<int, int> counters;
    std::string out;
    for (const PidSection& s : sections) {
        // A pointer_field of zero says the section starts right after it.
        const std::string payload = std::string(1, '\0') + s.bytes;  // pointer_field 0
        // Each packet carries 184 payload bytes after its 4-byte header. A 200-byte section plus
        // its pointer (201 bytes) takes two packets: the second holds 17 bytes and 167 of 0xFF.
        for (size_t at = 0; at < payload.size(); at += kPacketSize - 4) {
            int& cc = counters[s.pid];
            out += static_cast<char>(0x47);
            // 0x40 is payload_unit_start_indicator, set only on a section's first packet; the
            // PID's high 5 bits share the byte.
            out += static_cast<char>((at == 0 ? 0x40 : 0x00) | (s.pid >> 8 & 0x1F));
            out += static_cast<char>(s.pid & 0xFF);
            // 0x10 is adaptation_field_control 01; the counter wraps at 16 and carries on per PID
            // from one section to the next.
            out += static_cast<char>(0x10 | cc);  // payload only
            cc = (cc + 1) & 0x0F;
            const std::string part = payload.substr(at, kPacketSize - 4);
            out += part + std::string(kPacketSize - 4 - part.size(), '\xFF');
        }
    }
    return out;
}

std::string withCrc(std::string section)
{
    // The last four bytes are dropped as the old CRC, and the CRC over everything before them is
    // appended high byte first.
    section.resize(section.size() - 4);
    const uint32_t crc =
        emu::eit::crc32mpeg2(reinterpret_cast<const uint8_t*>(section.data()), section.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        section += static_cast<char>(crc >> shift & 0xFF);
    return section;
}

std::string sdtSection(int tableId, int onid, int tsid, const std::vector<SdtService>& services, int version)
{
    std::string loop;
    for (const SdtService& s : services) {
        std::string descriptor;
        descriptor += static_cast<char>(0x48);
        // The length counts service type, both length bytes and the texts: provider "TEST" and
        // name "One" give 3 + 4 + 3 = 10.
        descriptor += static_cast<char>(3 + s.provider.size() + s.name.size());
        descriptor += static_cast<char>(0x01);  // digital television
        descriptor += static_cast<char>(s.provider.size());
        descriptor += s.provider;
        descriptor += static_cast<char>(s.name.size());
        descriptor += s.name;
        put16(loop, s.sid);
        loop += static_cast<char>(0xFC);                                       // reserved, no EIT flags
        // The top 3 bits are running_status 4 (running), then free_CA_mode 0; the low 12 bits are
        // descriptors_loop_length.
        put16(loop, 0x8000 | static_cast<int>(descriptor.size()));             // running, free to air
        loop += descriptor;
    }
    std::string section;
    section += static_cast<char>(tableId);
    // section_length counts the 8 bytes from transport_stream_id to the reserved byte, the loop
    // and the CRC. One service with that 12-byte descriptor makes a 17-byte loop, giving 8 + 17 +
    // 4 = 29.
    put16(section, 0xF000 | static_cast<int>(8 + loop.size() + 4));  // syntax indicator, reserved bits
    put16(section, tsid);
    // Two reserved bits, the version in bits 1-5 (taken mod 32) and current_next_indicator 1;
    // version 3 gives 0xC7.
    section += static_cast<char>(0xC1 | (version & 0x1F) << 1);  // current
    section += '\0';                                             // section_number
    section += '\0';                                             // last_section_number
    put16(section, onid);
    section += static_cast<char>(0xFF);
    section += loop;
    // Four zero bytes go on the end because withCrc drops the last four before computing the CRC.
    return withCrc(section + std::string(4, '\0'));
}

}  // namespace velmtest
