// Reading the service description tables of a transport stream capture with
// libdvbpsi: its demultiplexer hands each SDT sub-table (table id and
// transport stream id) to an SDT decoder, which gathers the sections, checks
// their CRC and hands over the whole table.
#include "tools/listing/dvb_services.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/dr_48.h>

#include "eit/dvb_text.h"
#include "tools/listing/input_file.h"
#include "tools/listing/text_checks.h"

namespace feed {
namespace {

constexpr size_t packetSize = 188;
constexpr uint8_t syncByte = 0x47;
constexpr int sdtPid = 0x0011;
constexpr uint8_t sdtActual = 0x42, sdtOther = 0x46;
constexpr uint8_t serviceDescriptorTag = 0x48;

using ServiceKey = std::tuple<int, int, int>;

struct Gathered {
    std::map<ServiceKey, DvbService> services;
    uint64_t tables = 0;
};

void takeServiceDescriptor(dvbpsi_descriptor_t* d, DvbService& s)
{
    const dvbpsi_service_dr_t* dr = dvbpsi_DecodeServiceDr(d);
    // The decoder leaves a name out when its length runs past the
    // descriptor, but still says how long it was: only lengths that fit are taken.
    if (!dr || 3u + dr->i_service_provider_name_length + dr->i_service_name_length > d->i_length)
        return;
    s.type = dr->i_service_type;
    s.provider = emu::eit::textToUtf8(std::string(reinterpret_cast<const char*>(dr->i_service_provider_name),
                                                  dr->i_service_provider_name_length));
    s.name = emu::eit::textToUtf8(
        std::string(reinterpret_cast<const char*>(dr->i_service_name), dr->i_service_name_length));
}

void onTable(void* data, dvbpsi_sdt_t* sdt)
{
    const std::unique_ptr<dvbpsi_sdt_t, void (*)(dvbpsi_sdt_t*)> owned(sdt, dvbpsi_sdt_delete);
    if (!sdt->b_current_next)
        return;
    Gathered& g = *static_cast<Gathered*>(data);
    ++g.tables;
    for (dvbpsi_sdt_service_t* s = sdt->p_first_service; s; s = s->p_next) {
        DvbService service;
        service.onid = sdt->i_network_id;
        service.tsid = sdt->i_extension;
        service.sid = s->i_service_id;
        service.actual = sdt->i_table_id == sdtActual;
        for (dvbpsi_descriptor_t* d = s->p_first_descriptor; d; d = d->p_next) {
            if (d->i_tag == serviceDescriptorTag) {
                takeServiceDescriptor(d, service);
                break;
            }
        }
        DvbService& kept = g.services[ServiceKey(service.onid, service.tsid, service.sid)];
        service.actual = service.actual || kept.actual;
        kept = service;
    }
}

void onSubtable(dvbpsi_t* handle, uint8_t tableId, uint16_t extension, void* data)
{
    if (tableId == sdtActual || tableId == sdtOther)
        dvbpsi_sdt_attach(handle, tableId, extension, onTable, data);
}

// libdvbpsi's messages (continuity faults, bad CRCs) say nothing a publisher
// can act on: a capture is judged by the tables it yields.
void quiet(dvbpsi_t*, const dvbpsi_msg_level_t, const char*) {}

// The demultiplexer of PID 0x0011, its SDT decoders attached as their sub-tables appear.
class SdtDemux {
public:
    explicit SdtDemux(Gathered& into) : handle_(dvbpsi_new(quiet, DVBPSI_MSG_NONE))
    {
        if (handle_ && !dvbpsi_AttachDemux(handle_, onSubtable, &into)) {
            dvbpsi_delete(handle_);
            handle_ = nullptr;
        }
    }
    ~SdtDemux()
    {
        if (handle_) {
            dvbpsi_DetachDemux(handle_);
            dvbpsi_delete(handle_);
        }
    }
    SdtDemux(const SdtDemux&) = delete;
    SdtDemux& operator=(const SdtDemux&) = delete;
    bool ready() const { return handle_ != nullptr; }
    void push(uint8_t* packet) { dvbpsi_packet_push(handle_, packet); }

private:
    dvbpsi_t* handle_;
};

// A packet of the SDT's PID whose fields keep its payload inside its 188
// bytes: libdvbpsi takes the adaptation field's length and the pointer field
// as they come.
bool sdtPacket(const uint8_t* p)
{
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    if (pid != sdtPid || (p[1] & 0x80) || !(p[3] & 0x10))  // another PID, a transport error, no payload
        return false;
    size_t payload = 4;
    if (p[3] & 0x20)
        payload += 1 + p[4];
    if (payload >= packetSize)
        return false;
    if (p[1] & 0x40)  // a section starts: the pointer field must point into the packet
        return payload + 1 + p[payload] < packetSize;
    return true;
}

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// A service id of a service list: decimal or 0x hexadecimal, 0 to 65535.
bool serviceNumber(const std::string& word, int& out)
{
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const std::string digits = hex ? word.substr(2) : word;
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    const long v = strtol(digits.c_str(), nullptr, hex ? 16 : 10);
    if (v > 0xFFFF)
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

bool readCaptureServices(FILE* in, const std::string& name, ServiceScan& out, std::string* error)
{
    out = ServiceScan();
    Gathered gathered;
    SdtDemux demux(gathered);
    if (!demux.ready())
        return fail(error, "cannot start the table decoder (out of memory)");

    // Read in pieces of 1 MiB; what is left of a piece, less than a packet and
    // the next sync byte, moves to the front before the next is read.
    constexpr size_t piece = 1 << 20;
    std::vector<uint8_t> buf(piece + 2 * packetSize);
    size_t used = 0;
    uint64_t total = 0;
    bool atEnd = false, inSync = false;
    while (true) {
        if (!atEnd) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size() - used, maxCaptureBytes - total));
            const size_t n = fread(buf.data() + used, 1, want, in);
            used += n;
            total += n;
            if (n < want) {
                if (ferror(in))
                    return fail(error, "cannot read " + name + ": " + strerror(errno));
                atEnd = true;
            } else if (total >= maxCaptureBytes) {
                atEnd = true;
                out.capped = fgetc(in) != EOF;
            }
        }
        // A packet starts with the sync byte and is followed by another one
        // (or by the end of the capture): that finds packets again after
        // garbage or a cut-off packet.
        size_t at = 0;
        while (used - at >= packetSize) {
            const uint8_t* p = buf.data() + at;
            if (p[0] == syncByte && (used - at > packetSize || atEnd)) {
                if (used - at == packetSize || p[packetSize] == syncByte) {
                    ++out.packets;
                    if (sdtPacket(p))
                        demux.push(buf.data() + at);
                    at += packetSize;
                    inSync = true;
                    continue;
                }
            } else if (p[0] == syncByte) {
                break;  // the byte after it comes with the next piece
            }
            if (inSync)
                ++out.syncLosses;
            inSync = false;
            const void* next = memchr(p + 1, syncByte, used - at - 1);
            at = next ? static_cast<size_t>(static_cast<const uint8_t*>(next) - buf.data()) : used;
        }
        memmove(buf.data(), buf.data() + at, used - at);
        used -= at;
        if (atEnd)
            break;
    }

    out.sdtTables = gathered.tables;
    for (auto& s : gathered.services)
        out.services.push_back(std::move(s.second));
    if (out.sdtTables == 0)
        return fail(error, "no service description table in " + name + " (" + std::to_string(out.packets) +
                               " packets read" + (out.capped ? ", the first 64 MiB" : "") + ")");
    return true;
}

bool readCaptureServices(const std::string& path, ServiceScan& out, std::string* error)
{
    FILE* in = fopen(path.c_str(), "rb");
    if (!in)
        return fail(error, "cannot read " + path + ": " + strerror(errno));
    const bool read = readCaptureServices(in, path, out, error);
    fclose(in);
    return read;
}

bool readServiceList(const std::string& path, std::vector<DvbService>& out, std::string* error)
{
    out.clear();
    std::string text;
    if (!readInputFile(path, text, error))
        return false;
    std::set<ServiceKey> seen;
    size_t pos = 0;
    for (int lineNo = 1; pos < text.size(); ++lineNo) {
        const size_t nl = std::min(text.find('\n', pos), text.size());
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto bad = [&](const std::string& why) {
            return fail(error, path + ": line " + std::to_string(lineNo) + ": " + why + ": " + quotedLine(line));
        };
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        size_t badAt = 0;
        if (!validUtf8(line, &badAt))
            return bad(invalidUtf8Text(line, badAt));
        DvbService s;
        size_t at = first;
        for (int* id : {&s.onid, &s.tsid, &s.sid}) {
            at = std::min(line.find_first_not_of(" \t", at), line.size());
            const size_t end = std::min(line.find_first_of(" \t", at), line.size());
            if (!serviceNumber(line.substr(at, end - at), *id))
                return bad("expected ONID TSID SID NAME, numbers 0 to 65535 (decimal or 0x hexadecimal)");
            at = end;
        }
        const size_t nameAt = line.find_first_not_of(" \t", at);
        if (nameAt != std::string::npos)
            s.name = line.substr(nameAt, line.find_last_not_of(" \t") - nameAt + 1);
        if (seen.insert(ServiceKey(s.onid, s.tsid, s.sid)).second)
            out.push_back(s);
    }
    return true;
}

}  // namespace feed
