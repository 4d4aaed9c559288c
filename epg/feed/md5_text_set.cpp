/*
 * Keeps strings in a hash table whose buckets are vectors, and whose bucket count stays a power of
 * two so that the FNV-1a hash masked by count minus one picks a bucket. Duplicates are stored as
 * further entries. contains searches a single bucket, eraseOne removes one copy, and insert
 * doubles the table first whenever the texts already equal the buckets.
 */
#include "epg/feed/md5_text_set.h"

#include <algorithm>

namespace {
const size_t kFirstBuckets = 16;
}  // namespace

MD5TextSet::MD5TextSet() : buckets_(kFirstBuckets), size_(0) {}

uint32_t MD5TextSet::hashOf(const std::string& text)
{
    // FNV-1a, in 32 bits as the receiver's processor computes.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < text.size(); ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 16777619u;
    }
    return h;
}

const MD5TextSet::Bucket& MD5TextSet::bucketOf(const std::string& text) const
{
    return buckets_[hashOf(text) & (buckets_.size() - 1)];
}

void MD5TextSet::insert(const std::string& text)
{
    // At 16 buckets the 17th insert finds size_ at 16 and grows to 32 first, so texts never
    // outnumber buckets after an insert.
    if (size_ >= buckets_.size())
        grow();
    buckets_[hashOf(text) & (buckets_.size() - 1)].push_back(text);
    ++size_;
}

bool MD5TextSet::contains(const std::string& text) const
{
    const Bucket& bucket = bucketOf(text);
    return std::find(bucket.begin(), bucket.end(), text) != bucket.end();
}

void MD5TextSet::eraseOne(const std::string& text)
{
    Bucket& bucket = buckets_[hashOf(text) & (buckets_.size() - 1)];
    Bucket::iterator found = std::find(bucket.begin(), bucket.end(), text);
    if (found == bucket.end())
        return;
    // Swapping the found entry with the last one and then popping removes it without shifting the
    // rest, but changes the bucket's order.
    found->swap(bucket.back());
    bucket.pop_back();
    --size_;
}

void MD5TextSet::clear()
{
    // The table keeps its size: the list is emptied to be filled again.
    for (size_t b = 0; b < buckets_.size(); ++b)
        buckets_[b].clear();
    size_ = 0;
}

void MD5TextSet::grow()
{
    // Each text is rehashed against the doubled mask and moved by swap into an empty string, so no
    // text is copied.
    std::vector<Bucket> larger(buckets_.size() * 2);
    for (size_t b = 0; b < buckets_.size(); ++b)
        for (size_t i = 0; i < buckets_[b].size(); ++i) {
            Bucket& to = larger[hashOf(buckets_[b][i]) & (larger.size() - 1)];
            to.push_back(std::string());
            to.back().swap(buckets_[b][i]);
        }
    buckets_.swap(larger);
}
