// Reading a listing file as publishers ship them: plain, or packed with gzip,
// bzip2 or xz. The packing is told by the first bytes, not by the file's name,
// so that standard input works the same way.
#ifndef TOOLS_LISTING_INPUT_H
#define TOOLS_LISTING_INPUT_H

#include <cstdio>
#include <string>

namespace feed {

enum class Packing { plain, gzip, bzip2, xz };

// The packing the first bytes of a file show: gzip 1F 8B, bzip2 "BZh", xz
// FD 37 7A 58 5A 00; anything else (fewer bytes included) is plain.
Packing packingOf(const std::string& firstBytes);
// "gzip", "bzip2", "xz" or "plain".
const char* packingName(Packing p);

// Reads all of 'in', unpacking it while reading when it is packed. Streams
// one after the other in one file (as concatenated gzip members, parallel
// bzip2's blocks, or xz streams) are read in turn. 'name' names the file in
// errors: "NAME: the gzip stream is corrupt (...)", a packed file cut off
// before its end, a read error.
bool readListingStream(FILE* in, const std::string& name, std::string& out, std::string* error);

// readListingStream on the file at 'path', or on standard input for "-".
bool readListing(const std::string& path, std::string& out, std::string* error);
// How readListing names 'path' in messages: "(standard input)" for "-".
std::string listingName(const std::string& path);

}  // namespace feed

#endif
