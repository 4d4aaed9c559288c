// The signed editions a keyed group has taken: which editions it may take,
// how a group finds its records when its mirrors change, and the file that
// keeps them across reboots.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>

#include "epg/feed/signed_editions.h"
#include "tests/support/test_paths.h"

namespace {

// Builds key number and key bytes from one seed, so seeds below 256 give distinct key numbers;
// unsigned char wraps, so seed 150 gives 150 * 7 + i taken mod 256.
SignifyPublicKey keyOf(unsigned char seed)
{
    SignifyPublicKey key;
    for (size_t i = 0; i < sizeof key.keyNumber; ++i)
        key.keyNumber[i] = static_cast<unsigned char>(seed + i);
    for (size_t i = 0; i < sizeof key.key; ++i)
        key.key[i] = static_cast<unsigned char>(seed * 7 + i);
    return key;
}

// keyed follows from whether any key is given, so groupOf(urls, {}) makes an unkeyed group; the
// group id is generated only after urls, keys and keyed are all set.
EPGInfoURLGroup groupOf(const std::vector<std::string>& urls, const std::vector<SignifyPublicKey>& keys)
{
    EPGInfoURLGroup group;
    for (const std::string& url : urls)
        group.urls.push_back(url);
    group.keys = keys;
    group.keyed = !keys.empty();
    group.generateGroupID();
    return group;
}

// Traces accepts: with no edition any time passes; with 1000 complete, 999 fails and 1000 passes;
// once 2000 is in progress, only 1000 itself, 2000, or anything later passes, so 1500 is refused.
TEST(SignedEditionsTest, AGroupTakesTheLastCompleteEditionAgainOrOneNotOlderThanItAndTheOneInProgress)
{
    GroupEditions none;
    GroupEditions complete;
    complete.complete = 1000;
    GroupEditions loading = complete;
    loading.inProgress = 2000;
    // editions refers to the three locals above, which outlive the table.
    struct Case {
        const char* what;
        const GroupEditions& editions;
        int64_t published;
        bool taken;
    } cases[] = {
        {"no edition yet: any", none, 5, true},
        {"the last complete edition again", complete, 1000, true},
        {"one newer than it", complete, 1001, true},
        {"one older than it", complete, 999, false},
        {"the last complete edition while another loads", loading, 1000, true},
        {"one between the two", loading, 1500, false},
        {"the one in progress again", loading, 2000, true},
        {"one newer than both", loading, 2001, true},
        {"one older than both", loading, 500, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.editions.accepts(c.published), c.taken) << c.what;
}

// A group finds the saved record only when it shares the key and at least one address; sharing
// only the key, only the addresses, or having no key gives zeros.
TEST(SignedEditionsTest, AGroupFindsItsEditionsByItsKeyAndAnAddressItShares)
{
    const std::string folder = velmtest::freshDir("editions");
    const std::string path = folder + "/VelmEPG.editions";
    const SignifyPublicKey key = keyOf(1), other = keyOf(2);
    const EPGInfoURLGroup feed = groupOf({"http://a/index.xml", "http://b/index.xml"}, {key});
    SignedEditions editions(path.c_str());
    // Taken 100, completed 100 with expiry 900, then taken 200: this leaves complete 100 and
    // inProgress 200, the values the matching cases expect.
    editions.taken(feed, 100);
    editions.completed(feed, 100, 900);
    editions.taken(feed, 200);
    ASSERT_TRUE(editions.save({feed}));

    // A second object on the same path holds only what save wrote, so these lookups test the file,
    // not memory.
    SignedEditions read(path.c_str());
    read.load();
    struct Case {
        const char* what;
        EPGInfoURLGroup group;
        int64_t complete, inProgress;
    } cases[] = {
        {"the same group", feed, 100, 200},
        {"a mirror added", groupOf({"http://a/index.xml", "http://b/index.xml", "http://c/index.xml"}, {key}), 100,
         200},
        {"a mirror removed", groupOf({"http://b/index.xml"}, {key}), 100, 200},
        {"a second key added", groupOf({"http://a/index.xml"}, {other, key}), 100, 200},
        {"another feed signed with the same key", groupOf({"http://other/index.xml"}, {key}), 0, 0},
        {"the same addresses under another key", groupOf({"http://a/index.xml"}, {other}), 0, 0},
        {"no key", groupOf({"http://a/index.xml"}, {}), 0, 0},
    };
    for (const Case& c : cases) {
        const GroupEditions got = read.of(c.group);
        EXPECT_EQ(got.complete, c.complete) << c.what;
        EXPECT_EQ(got.inProgress, c.inProgress) << c.what;
    }
    // The expiry passed to completed, 900, survives the round trip.
    EXPECT_EQ(read.of(feed).expires, 900);

    // The edition in progress completes; the other key of a rolled group keeps it too.
    const EPGInfoURLGroup rolled = groupOf({"http://a/index.xml"}, {key, other});
    // rolled shares address a and the first key with feed, so completing 200 through it turns the
    // edition in progress into the complete one; after saving, the other key with address a finds
    // 200, and feed finds nothing in progress.
    read.completed(rolled, 200, 1900);
    ASSERT_TRUE(read.save({rolled}));
    SignedEditions after(path.c_str());
    after.load();
    EXPECT_EQ(after.of(groupOf({"http://a/index.xml"}, {other})).complete, 200);
    EXPECT_EQ(after.of(feed).inProgress, 0);
    velmtest::removeTree(folder);
}

// 150 groups of 20 addresses with 40-bit values make each record as wide as it gets; the saved
// text must stay within signedEditionsMaxBytes and hold exactly kMaxEditionRecords records with
// none damaged.
TEST(SignedEditionsTest, TheFileKeepsTheConfiguredGroupsWithinItsBoundAndADamagedRecordForgetsItsOwnOnly)
{
    const std::string folder = velmtest::freshDir("editions");
    const std::string path = folder + "/VelmEPG.editions";
    // More keyed groups than the file keeps, each with more addresses than a
    // record keeps, all of the longest texts.
    std::list<EPGInfoURLGroup> groups;
    SignedEditions editions(path.c_str());
    for (int g = 0; g < 150; ++g) {
        std::vector<std::string> urls;
        for (int u = 0; u < 20; ++u)
            urls.push_back("http://m" + std::to_string(u) + "/" + std::to_string(g));
        groups.push_back(groupOf(urls, {keyOf(static_cast<unsigned char>(g))}));
        // (1 << 40) - 1 is 1099511627775 and (1 << 40) - 2 is 1099511627774; the second is the
        // text searched for below.
        editions.taken(groups.back(), (int64_t(1) << 40) - 1);
        editions.completed(groups.back(), (int64_t(1) << 40) - 2, (int64_t(1) << 40) - 1);
    }
    ASSERT_TRUE(editions.save(groups));
    const std::string text = velmtest::readTextFile(path);
    EXPECT_LE(text.size(), signedEditionsMaxBytes());
    std::vector<SignedEditionRecord> records;
    int damaged = -1;
    ASSERT_TRUE(readSignedEditionsText(text, records, damaged));
    EXPECT_EQ(records.size(), kMaxEditionRecords);
    EXPECT_EQ(damaged, 0);

    // Only the groups configured are kept.
    std::list<EPGInfoURLGroup> two(groups.begin(), std::next(groups.begin(), 2));
    // Saving with only two groups drops the records of every other group.
    ASSERT_TRUE(editions.save(two));
    ASSERT_TRUE(readSignedEditionsText(velmtest::readTextFile(path), records, damaged));
    ASSERT_EQ(records.size(), 2u);

    // A digit changed in the first record: the second stays.
    std::string changed = velmtest::readTextFile(path);
    // digit points at the space before the value, so digit + 3 is its third character, the first
    // '9', which becomes '0'; the first record's value no longer matches, and only that record is
    // forgotten.
    const size_t digit = changed.find(" 1099511627774 ");
    ASSERT_NE(digit, std::string::npos);
    changed[digit + 3] = '0';
    velmtest::writeTextFile(path, changed);
    SignedEditions read(path.c_str());
    read.load();
    EXPECT_EQ(read.of(two.front()).complete, 0);
    EXPECT_EQ(read.of(two.back()).complete, (int64_t(1) << 40) - 2);

    // ours tells whether the text is recognised as this format; kept is how many records survive.
    // The truncated file has its first record already damaged and its second cut, so it keeps
    // none.
    struct Case {
        const char* what;
        std::string text;
        bool ours;
        size_t kept;
    } cases[] = {
        {"another program's file", "[settings]\nvolume=3\n", false, 0},
        {"a later version", "VelmEPG editions 2\n", false, 0},
        {"past the bound", "VelmEPG editions 1\n" + std::string(signedEditionsMaxBytes(), 'x'), false, 0},
        {"cut in its last line", changed.substr(0, changed.size() - 4), true, 0},
        {"a line of another kind", "VelmEPG editions 1\nsomething else\n", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // records is reused from earlier calls, so a kept count of 0 shows that a read empties it
        // even when it returns false.
        EXPECT_EQ(readSignedEditionsText(c.text, records, damaged), c.ours);
        EXPECT_EQ(records.size(), c.kept);
    }
    velmtest::removeTree(folder);
}

}  // namespace
