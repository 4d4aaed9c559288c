// The md5 texts of the files loaded so far, for the "already processed" test
// of every record of an index: a hash table, so that the test costs the same
// however many files were loaded. A text may be held more than once (an index
// may list a file twice); each insert is undone by one erase.
#ifndef EPG_MD5_TEXT_SET_H
#define EPG_MD5_TEXT_SET_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class MD5TextSet {
public:
    MD5TextSet();

    void insert(const std::string& text);
    bool contains(const std::string& text) const;
    // Removes one copy of the text, if there is one.
    void eraseOne(const std::string& text);
    void clear();
    size_t size() const { return size_; }

private:
    typedef std::vector<std::string> Bucket;

    static uint32_t hashOf(const std::string& text);
    const Bucket& bucketOf(const std::string& text) const;
    // Twice the buckets, when there are more texts than buckets.
    void grow();

    std::vector<Bucket> buckets_;  // a power of two of them
    size_t size_;
};

#endif
