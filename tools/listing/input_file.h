// Reading the files a publisher names on velmfeed's command line (a schedule,
// a channel map): whole, as text, with the reason when they cannot be read.
#ifndef TOOLS_LISTING_INPUT_FILE_H
#define TOOLS_LISTING_INPUT_FILE_H

#include <cstddef>
#include <string>

namespace feed {

// Files velmfeed reads whole are small (a schedule of a week is a few MB):
// larger ones are refused rather than held.
const size_t kInputFileCap = 256u << 20;

// Reads 'path' whole into 'out'. False with "cannot read PATH: REASON" (the
// system's reason; "Is a directory" for a folder; "larger than 256 MiB") when
// it cannot.
bool readInputFile(const std::string& path, std::string& out, std::string* error);

// The system's reason that 'path' cannot be opened for reading as a file, or
// empty when it can ("Is a directory" for a folder).
std::string unreadableReason(const std::string& path);

}  // namespace feed

#endif
