/*
 * Splits lines into words and reads digit words strictly; neither trims blanks or accepts a sign.
 */
#include "epg/shared/record_fields.h"

std::vector<std::string> splitFields(const std::string& text, char separator)
{
    std::vector<std::string> out;
    size_t at = 0;
    // at == size is still taken, so a text ending in the separator ends with an empty word.
    while (at <= text.size()) {
        const size_t found = text.find(separator, at);
        const size_t end = found == std::string::npos ? text.size() : found;
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool readDecimalField(const std::string& word, int64_t limit, int64_t& value)
{
    if (word.empty() || word.size() > 19)
        return false;
    value = 0;
    // Each digit is checked against 'limit' as it comes: "007" reads as 7, and a value past
    // 'limit' fails at the digit that takes it over.
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9')
            return false;
        value = value * 10 + (word[i] - '0');
        if (value > limit)
            return false;
    }
    return true;
}
