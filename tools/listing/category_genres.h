// A publisher's own genres for its listing's categories (velmfeed --categories
// FILE), taken before the built-in words (genre_words.h). One line a category:
// the category as the listing gives it, "=", its genre:
//
//   # category     genre
//   Krimiserie   = 0x11
//   Telenovela   = soap
//   Feuilleton   = none
//
// The genre is the content descriptor's byte (content_nibble_level_1 and _2)
// in hexadecimal, of level 1 from 0x1 to 0xB or the user-defined 0xF; or a
// category the built-in words know, whose genre it takes; or "none": the
// category gets no genre and is not counted among those without one.
// Categories are matched as the built-in words are (xmltv::categoryKey), and a
// category may appear once. Blank lines and lines starting with "#" are skipped.
#ifndef TOOLS_LISTING_CATEGORY_GENRES_H
#define TOOLS_LISTING_CATEGORY_GENRES_H

#include <map>
#include <string>

namespace feed {

class CategoryGenres {
public:
    // The genre of a category: the publisher's, else the built-in one; -1 for
    // none. *known (when not null) tells whether the category was known: by
    // the built-in words or a line of the publisher's, "none" included.
    int genreOf(const std::string& category, bool* known = nullptr) const;
    bool empty() const { return byKey_.empty(); }

    // Reads the publisher's lines over these. False with "line N: reason:
    // \"LINE\"" for the first line that cannot be read.
    bool read(const std::string& text, std::string* error);

private:
    struct Line {
        int genre;  // -1: none
        int line;
    };
    std::map<std::string, Line> byKey_;
};

}  // namespace feed

#endif
