// Which DVB service an XMLTV channel is, told by name: a channel's display
// names against the names the services carry in their service descriptors.
#ifndef TOOLS_LISTING_SERVICE_NAME_MATCH_H
#define TOOLS_LISTING_SERVICE_NAME_MATCH_H

#include <cstddef>
#include <string>
#include <vector>

namespace feed {

// A name reduced to what tells channels apart, for names written differently
// by a listing and by a broadcaster:
//  - letters without case, and the Latin-1 and Latin Extended-A letters
//    without their accents ("Ciné" and "CINE" alike; combining marks dropped);
//  - blanks and punctuation dropped ("C-News", "C News" and "CNEWS" alike);
//    letters, digits and "+" kept ("Canal+" is not "Canal");
//  - the marks of a channel's variants dropped where they stand as words of
//    their own: HD, UHD, SD, 4K and +1 ("France 2 HD" is "France 2"), unless
//    the name has nothing else.
// Letters of other scripts are kept as they are. "Ciné+ Frisson HD" and
// "CINE+ FRISSON" both give "cine+frisson".
std::string normalisedName(const std::string& utf8);

enum class NameLevel { exact, normalised };

// The services one channel's display names name.
struct NameMatch {
    NameLevel level = NameLevel::exact;
    // Indexes into the service names: none, one (the channel's service), or
    // several services that carry the name (regional or backup feeds, one
    // programme in SD and HD): ambiguous.
    std::vector<size_t> services;
    std::string listedName;  // the display name that matched
};

// The services a channel's display names name: first the services whose
// name is one of the display names exactly (blanks around them aside), else
// those whose normalisedName is one of the display names'. A service without
// a name never matches.
NameMatch matchServiceName(const std::vector<std::string>& displayNames, const std::vector<std::string>& serviceNames);

}  // namespace feed

#endif
