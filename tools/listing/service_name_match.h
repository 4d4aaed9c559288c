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
//  - the quality marks HD, UHD, SD and 4K set aside where they stand as words
//    of their own ("France 2 HD" is "France 2"), unless the name has nothing
//    else: one programme, sent at another quality.
// A time shift is never set aside: a "+1" channel runs an hour after its main
// channel, and its guide is another one. A shift is "+" and 1 to 48 hours,
// where the "+" starts a word or is glued to the hours ("ITV+1", "E4 +1",
// "E4 + 1", "+24", "+1HD"), anywhere in the name; a "+" ending a word and
// followed by a blank belongs to the brand ("Canal+", "Canal+ 1", "RTL+").
// Letters of other scripts are kept as they are.
struct NameParts {
    std::string base;                // "Ciné+ Frisson HD" and "CINE+ FRISSON": "cine+frisson"
    int shiftHours = 0;              // "E4 +1": 1
    std::vector<std::string> marks;  // the quality marks set aside, upper case: "HD"
};
NameParts nameParts(const std::string& utf8);

// The base, then " +N" for a shift of N hours: "Ciné+ Frisson HD" and
// "CINE+ FRISSON" both give "cine+frisson", "E4 +1" and "E4+1" give "e4 +1".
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
    // At the normalised level, the quality marks that one of the names has
    // and the other has not ("HD" for "CNEWS HD" and "CNEWS").
    std::vector<std::string> setAside;
    // Without a service: those alike but for their time shift ("ITV" and
    // "ITV +1"), hours apart from the channel, never proposed for it.
    std::vector<size_t> otherShifts;
};

// The services a channel's display names name: first the services whose
// name is one of the display names exactly (blanks around them aside), else
// those whose normalisedName is one of the display names'. A service without
// a name never matches.
NameMatch matchServiceName(const std::vector<std::string>& displayNames, const std::vector<std::string>& serviceNames);

}  // namespace feed

#endif
