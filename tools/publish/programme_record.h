// A programme as a string of bytes, for the runs of programmes that wait on
// disk until their data file is built: texts, ids and times. The short text
// mostly ends with the start of the description (episode, sub-title,
// description, joined): that start is stored once.
#ifndef TOOLS_PUBLISH_PROGRAMME_RECORD_H
#define TOOLS_PUBLISH_PROGRAMME_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/publish/feed_builder.h"

namespace feed {

// Appends the programme to 'out'.
void packProgramme(const Programme& p, std::string& out);
// Reads a programme packProgramme wrote from [at, end), 'at' moved past it;
// false when the bytes are not one.
bool unpackProgramme(const char*& at, const char* end, Programme& p);

// The numbers and texts of a record, as packProgramme writes them.
void putNumber(std::string& out, uint64_t n);
void putText(std::string& out, const std::string& text);
// Reads them back from [at, end); false past the end.
bool takeNumber(const char*& at, const char* end, uint64_t& n);
bool takeText(const char*& at, const char* end, std::string& text);

}  // namespace feed

#endif
