// Reading a listing file as publishers ship them: plain, or packed with gzip,
// bzip2 or xz. The packing is told by the first bytes, not by the file's name,
// so that standard input works the same way.
#ifndef TOOLS_LISTING_LISTING_INPUT_H
#define TOOLS_LISTING_LISTING_INPUT_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace feed {

enum class Packing { plain, gzip, bzip2, xz };

// The packing the first bytes of a file show: gzip 1F 8B, bzip2 "BZh", xz
// FD 37 7A 58 5A 00; anything else (fewer bytes included) is plain.
Packing packingOf(const std::string& firstBytes);
// "gzip", "bzip2", "xz" or "plain".
const char* packingName(Packing p);

// Takes the listing's bytes piece by piece as they are read and unpacked;
// false (with the reason in *error) stops the reading.
using ListingPieces = std::function<bool(const char* bytes, size_t n, std::string* error)>;

// Reads all of 'in', unpacking it while reading when it is packed, and hands
// the listing's bytes on in pieces of about 64 KiB, so that no more than a
// piece of it is held at a time. Streams one after the other in one file (as
// concatenated gzip members, parallel bzip2's blocks, or xz streams) are read
// in turn. 'name' names the file in errors: "NAME: the gzip stream is corrupt
// (...)", a packed file cut off before its end, a read error. False with the
// reason, or with what 'take' said when it stopped the reading.
bool readListingPieces(FILE* in, const std::string& name, const ListingPieces& take, std::string* error);
// readListingPieces on the file at 'path', or on standard input for "-".
bool readListingPieces(const std::string& path, const ListingPieces& take, std::string* error);

// The whole listing in 'out' (readListingPieces collected).
bool readListingStream(FILE* in, const std::string& name, std::string& out, std::string* error);
// readListingStream on the file at 'path', or on standard input for "-".
bool readListing(const std::string& path, std::string& out, std::string* error);
// How readListing names 'path' in messages: "(standard input)" for "-".
std::string listingName(const std::string& path);

}  // namespace feed

#endif
