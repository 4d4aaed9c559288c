/*
 * Reads a listing from a file or standard input and hands its bytes, unpacked when they are gzip,
 * bzip2 or xz, to a ListingPieces callback piece by piece. The first bytes decide the packing.
 * Plain input is passed on chunk by chunk; packed input goes through a Decoder subclass that wraps
 * zlib, libbz2 or liblzma, and whose run() fills its own buffer and passes it to Output, which
 * stops everything once the callback refuses. Several streams one after another in one file are
 * read as one listing. readListing() and readListingStream() collect the pieces into a string.
 */
#include "tools/listing/listing_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/interruption.h"

namespace feed {
namespace {

// Size of each read and of each decoder's output buffer.
constexpr size_t chunkSize = 1 << 16;

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Where a decoder's output goes: false stops the decoding (and the reading).
struct Output {
    const ListingPieces& take;
    std::string* error;
    bool stopped = false;
    // Empty pieces never reach the callback. Once one call refuses, every later put() returns
    // false without calling it; the callback gets 'error' so that it can give its own reason.
    bool put(const char* bytes, size_t n)
    {
        if (n && !stopped && !take(bytes, n, error))
            stopped = true;
        return !stopped;
    }
};

// One packing's decoder. run() unpacks from in[0..n) into 'out', telling in
// 'used' how much of the input it took; 'finish' says that the input ends
// there. It returns 'more' while the stream goes on, 'end' at the end of a
// stream (the input after it may hold another), 'bad' with the reason,
// 'cutOff' when the input ends inside a stream, or 'stopped' when the output
// refused the bytes.
class Decoder {
public:
    enum Status { more, end, bad, cutOff, stopped };
    virtual ~Decoder() = default;
    virtual Status run(const char* in, size_t n, size_t& used, Output& out, bool finish, std::string& why) = 0;
    // Ready for the next stream of the file.
    virtual bool restart() = 0;
    // An input end in the middle of a stream is reported by run() with
    // 'finish' (xz), or seen by the caller (gzip, bzip2).
    virtual bool finishes() const { return false; }

protected:
    static Status badWith(std::string& why, const std::string& text)
    {
        why = text;
        return bad;
    }
    // Each pass of a run() loop refills this buffer from its start and hands all that was written
    // to the Output before decoding again.
    std::vector<char> buffer_ = std::vector<char>(chunkSize);
};

class GzipDecoder : public Decoder {
public:
    GzipDecoder() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }  // gzip only, no zlib or raw streams
    ~GzipDecoder() override
    {
        if (ok_)
            inflateEnd(&z_);
    }
    // inflateReset() keeps the allocated state and only readies it for a new gzip header.
    bool restart() override { return ok_ && inflateReset(&z_) == Z_OK; }
    Status run(const char* in, size_t n, size_t& used, Output& out, bool, std::string& why) override
    {
        if (!ok_)
            return badWith(why, "zlib did not start");
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z_.avail_in = static_cast<uInt>(n);
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
            z_.avail_out = static_cast<uInt>(buffer_.size());
            const int rc = inflate(&z_, Z_NO_FLUSH);
            // 'used' is refreshed after every call, because zlib advances next_in as it goes; the
            // caller moves its position by the last value.
            used = n - z_.avail_in;
            if (!out.put(buffer_.data(), buffer_.size() - z_.avail_out))
                return stopped;
            if (rc == Z_STREAM_END)
                return end;
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return badWith(why, z_.msg ? z_.msg : "zlib error " + std::to_string(rc));
            // A full output buffer means more output may be waiting, so inflate() is called again.
            // The loop returns only when there was room left and either the input is used up or
            // zlib could make no progress (Z_BUF_ERROR).
            if (z_.avail_out != 0 && (z_.avail_in == 0 || rc == Z_BUF_ERROR))
                return more;
        }
    }

private:
    z_stream z_ = {};
    bool ok_ = false;
};

class Bzip2Decoder : public Decoder {
public:
    // Verbosity 0, and the normal algorithm rather than the small-memory one.
    Bzip2Decoder() { ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK; }
    ~Bzip2Decoder() override
    {
        if (ok_)
            BZ2_bzDecompressEnd(&b_);
    }
    // libbz2 has no reset, so the state is ended and set up again. The struct is zeroed first so
    // that its allocator fields are null and the library uses its own.
    bool restart() override
    {
        if (ok_)
            BZ2_bzDecompressEnd(&b_);
        b_ = bz_stream();
        return ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
    }
    Status run(const char* in, size_t n, size_t& used, Output& out, bool, std::string& why) override
    {
        if (!ok_)
            return badWith(why, "libbz2 did not start");
        b_.next_in = const_cast<char*>(in);
        b_.avail_in = static_cast<unsigned>(n);
        for (;;) {
            b_.next_out = buffer_.data();
            b_.avail_out = static_cast<unsigned>(buffer_.size());
            const int rc = BZ2_bzDecompress(&b_);
            used = n - b_.avail_in;
            if (!out.put(buffer_.data(), buffer_.size() - b_.avail_out))
                return stopped;
            if (rc == BZ_STREAM_END)
                return end;
            if (rc != BZ_OK)
                return badWith(why, rc == BZ_DATA_ERROR_MAGIC ? "not a bzip2 stream"
                                    : rc == BZ_DATA_ERROR     ? "bad data or checksum"
                                    : rc == BZ_MEM_ERROR      ? "out of memory"
                                                              : "libbz2 error " + std::to_string(rc));
            if (b_.avail_out != 0 && b_.avail_in == 0)
                return more;
        }
    }

private:
    bz_stream b_ = bz_stream();
    bool ok_ = false;
};

class XzDecoder : public Decoder {
public:
    XzDecoder() { ok_ = start(); }
    ~XzDecoder() override { lzma_end(&s_); }
    bool restart() override
    {
        lzma_end(&s_);
        s_ = LZMA_STREAM_INIT;
        return ok_ = start();
    }
    bool finishes() const override { return true; }
    Status run(const char* in, size_t n, size_t& used, Output& out, bool finish, std::string& why) override
    {
        if (!ok_)
            return badWith(why, "liblzma did not start");
        s_.next_in = reinterpret_cast<const uint8_t*>(in);
        s_.avail_in = n;
        for (;;) {
            s_.next_out = reinterpret_cast<uint8_t*>(buffer_.data());
            s_.avail_out = buffer_.size();
            // Only the last call passes LZMA_FINISH, with no input, so liblzma can tell whether
            // the data ended at a stream boundary.
            const lzma_ret rc = lzma_code(&s_, finish ? LZMA_FINISH : LZMA_RUN);
            used = n - s_.avail_in;
            if (!out.put(buffer_.data(), buffer_.size() - s_.avail_out))
                return stopped;
            if (rc == LZMA_STREAM_END)
                return end;
            // With LZMA_FINISH, a buffer error means liblzma needs input that will not come: the
            // file ends inside a stream.
            if (rc == LZMA_BUF_ERROR && finish)
                return cutOff;
            if (rc != LZMA_OK && rc != LZMA_BUF_ERROR)
                return badWith(why, rc == LZMA_FORMAT_ERROR    ? "not an xz stream"
                                    : rc == LZMA_DATA_ERROR    ? "bad data or checksum"
                                    : rc == LZMA_OPTIONS_ERROR ? "unsupported options"
                                    : rc == LZMA_MEM_ERROR     ? "out of memory"
                                                               : "liblzma error " + std::to_string(rc));
            // While finishing, the loop goes on until the stream ends or the cut-off is reported,
            // draining any output liblzma still holds.
            if (s_.avail_out != 0 && s_.avail_in == 0 && !finish)
                return more;
        }
    }

private:
    // Streams one after the other and the padding between them are read by
    // liblzma itself; the end comes with LZMA_FINISH.
    bool start() { return lzma_stream_decoder(&s_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK; }
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool ok_ = false;
};

std::unique_ptr<Decoder> decoderFor(Packing p)
{
    switch (p) {
    case Packing::gzip:
        return std::make_unique<GzipDecoder>();
    case Packing::bzip2:
        return std::make_unique<Bzip2Decoder>();
    case Packing::xz:
        return std::make_unique<XzDecoder>();
    case Packing::plain:
        break;
    }
    // Plain input needs no decoder; readListingPieces() has already handled it before asking for
    // one.
    return nullptr;
}

// Appends up to chunkSize bytes of 'in' (as they come: a pipe gives what it
// has) to 'to'; 'atEnd' once it has no more. False on a read error, or when
// the run is asked to stop while it waits (errno EINTR).
bool readChunk(FILE* in, std::string& to, bool& atEnd)
{
    char buffer[chunkSize];
    // Reads the descriptor directly, so each call returns as soon as some bytes are there instead
    // of waiting to fill the whole buffer.
    const int fd = fileno(in);
    ssize_t n = -1;
    while (n < 0) {
        if (!waitReadable(fd))
            return false;
        n = read(fd, buffer, sizeof buffer);
        // EINTR and EAGAIN only mean "try again": the loop waits and reads once more.
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }
    to.append(buffer, static_cast<size_t>(n));
    atEnd = n == 0;
    return true;
}

}  // namespace

Packing packingOf(const std::string& b)
{
    // compare() against a shorter string finds no match, so input shorter than a signature counts
    // as plain.
    if (b.compare(0, 2, "\x1F\x8B") == 0)
        return Packing::gzip;
    if (b.compare(0, 3, "BZh") == 0)
        return Packing::bzip2;
    // The xz signature holds a NUL byte, so it is built with an explicit length; a plain literal
    // would end at that byte.
    if (b.compare(0, 6, std::string("\xFD" "7zXZ\0", 6)) == 0)
        return Packing::xz;
    return Packing::plain;
}

const char* packingName(Packing p)
{
    switch (p) {
    case Packing::gzip:
        return "gzip";
    case Packing::bzip2:
        return "bzip2";
    case Packing::xz:
        return "xz";
    case Packing::plain:
        break;
    }
    return "plain";
}

bool readListingPieces(FILE* in, const std::string& name, const ListingPieces& take, std::string* error)
{
    const auto readError = [&] { return fail(error, name + ": read error: " + strerror(errno)); };
    Output out{take, error};
    // The first bytes, enough to tell the packing.
    std::string pending;
    bool atEnd = false;
    // Six bytes cover the longest signature; an input that ends sooner is judged on what there is.
    while (pending.size() < 6 && !atEnd)
        if (!readChunk(in, pending, atEnd))
            return readError();
    const Packing packing = packingOf(pending);
    if (packing == Packing::plain) {
        for (;;) {
            // The bytes read for the signature check go out first, then each further chunk as it
            // comes; put() skips the empty chunk that marks the end.
            if (!out.put(pending.data(), pending.size()))
                return false;
            pending.clear();
            if (atEnd)
                return true;
            if (!readChunk(in, pending, atEnd))
                return readError();
        }
    }
    const std::string kind = packingName(packing);
    std::unique_ptr<Decoder> decoder = decoderFor(packing);
    // 'pos' is how much of 'pending' the decoder has taken. 'inStream' is true after any run()
    // that did not end a stream, which is how input that stops mid-stream is caught for gzip and
    // bzip2.
    size_t pos = 0, streams = 0;
    bool inStream = false, needRestart = false;
    std::string why;
    const auto corrupt = [&] {
        return fail(error, name + ": the " + kind + " stream is corrupt" +
                               (streams ? " after " + std::to_string(streams) + " whole streams" : std::string()) +
                               " (" + why + ")");
    };
    for (;;) {
        if (pos == pending.size()) {
            pending.clear();
            pos = 0;
            if (atEnd)
                break;
            if (!readChunk(in, pending, atEnd))
                return readError();
            continue;
        }
        // The restart waits until bytes follow a stream end, so a file that ends right after its
        // last stream needs none. Example: two gzip streams one after the other give streams == 2
        // with inStream false, and the read succeeds. A third part that does not decode restarts
        // the decoder and fails as corrupt "after 2 whole streams".
        if (needRestart) {
            // More bytes after the end of a stream: the next stream.
            needRestart = false;
            if (!decoder->restart()) {
                why = "cannot restart the decoder";
                return corrupt();
            }
        }
        size_t used = 0;
        const Decoder::Status status = decoder->run(pending.data() + pos, pending.size() - pos, used, out, false, why);
        pos += used;
        inStream = true;
        // A refusal is the callback's to explain, so no message is set here.
        if (status == Decoder::stopped)
            return false;
        if (status == Decoder::bad)
            return corrupt();
        if (status == Decoder::end) {
            ++streams;
            inStream = false;
            needRestart = true;
        }
    }
    const auto cutOff = [&] {
        return fail(error, name + ": the " + kind + " stream is cut off: the file ends before the stream does");
    };
    // xz needs one last call with LZMA_FINISH to drain its output and learn whether the data ended
    // inside a stream. gzip and bzip2 are reported cut off when the last run() left a stream open.
    if (decoder->finishes()) {
        size_t used = 0;
        const Decoder::Status status = decoder->run(nullptr, 0, used, out, true, why);
        if (status == Decoder::stopped)
            return false;
        if (status == Decoder::bad)
            return corrupt();
        if (status == Decoder::cutOff)
            return cutOff();
    } else if (inStream) {
        return cutOff();
    }
    return true;
}

std::string listingName(const std::string& path) { return path == "-" ? "(standard input)" : path; }

bool readListingPieces(const std::string& path, const ListingPieces& take, std::string* error)
{
    // "-" reads standard input, which is not closed here.
    if (path == "-")
        return readListingPieces(stdin, listingName(path), take, error);
    FILE* in = fopen(path.c_str(), "rb");
    if (!in)
        return fail(error, "cannot read " + path + ": " + strerror(errno));
    struct stat st;
    // fopen() can succeed on a directory, so its mode is checked to report the directory itself
    // rather than a read error later.
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(in);
        return fail(error, "cannot read " + path + ": " + strerror(EISDIR));
    }
    const bool ok = readListingPieces(in, path, take, error);
    fclose(in);
    return ok;
}

bool readListingStream(FILE* in, const std::string& name, std::string& out, std::string* error)
{
    // Cleared first; on failure, 'out' keeps whatever was decoded before the error.
    out.clear();
    return readListingPieces(
        in, name,
        [&out](const char* bytes, size_t n, std::string*) {
            out.append(bytes, n);
            return true;
        },
        error);
}

bool readListing(const std::string& path, std::string& out, std::string* error)
{
    out.clear();
    return readListingPieces(
        path,
        [&out](const char* bytes, size_t n, std::string*) {
            out.append(bytes, n);
            return true;
        },
        error);
}

}  // namespace feed
