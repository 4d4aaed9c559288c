// The fields of the plug-in's own small record files (the status file, the
// signed editions file): lines split into words at one character, and words of
// decimal digits only, read strictly, since a flash that flipped a byte or a
// file that is not ours must not read as a value.
#ifndef EPG_RECORD_FIELDS_H
#define EPG_RECORD_FIELDS_H

#include <stdint.h>

#include <string>
#include <vector>

// 'text' cut at every 'separator': "a b" gives "a" and "b", "" one empty word,
// "a " "a" and an empty word.
std::vector<std::string> splitFields(const std::string& text, char separator);
// A word of 1 to 19 decimal digits whose value is at most 'limit'.
bool readDecimalField(const std::string& word, int64_t limit, int64_t& value);

#endif
