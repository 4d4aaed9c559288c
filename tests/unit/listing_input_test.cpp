// velmfeed's listing input: plain files as they are, gzip, bzip2 and xz files
// unpacked while read (told by their first bytes, streams one after the other
// included), and damaged packed files an error that names the file.
#include <gtest/gtest.h>

#include "tests/support/packed_text.h"
#include "tests/support/test_paths.h"
#include "tools/listing/listing_input.h"

namespace {

using feed::Packing;

// Each case is written to its own file, its packing is judged from the bytes alone, and the text
// read back must equal the expected text byte for byte.
TEST(ListingInputTest, PackedListingsReadAsThePlainText)
{
    const std::string dir = velmtest::freshDir("listing-input");
    // More than one read's worth, packed too: the decoders run over several reads.
    const std::string text = "<?xml version=\"1.0\"?>\n<tv>\n" + velmtest::noiseText(300000) + "</tv>\n";
    // Stored after or before the main text so that a decoder has to go on past the end of the
    // first stream to reach the rest.
    const std::string second = "<!-- a second part -->\n" + velmtest::noiseText(1000);
    const struct {
        const char* name;
        std::string bytes, expected;
        Packing packing;
    } cases[] = {
        {"plain", text, text, Packing::plain},
        {"gzip", velmtest::gzipped(text), text, Packing::gzip},
        {"bzip2", velmtest::bzip2ed(text), text, Packing::bzip2},
        {"xz", velmtest::xzed(text), text, Packing::xz},
        // Streams one after the other: as "cat a.gz b.gz", pigz, pbzip2 or "xz -T" make them.
        {"gzip members", velmtest::gzipped(text) + velmtest::gzipped(second), text + second, Packing::gzip},
        {"bzip2 streams", velmtest::bzip2ed(second) + velmtest::bzip2ed(text), second + text, Packing::bzip2},
        {"xz streams", velmtest::xzed(text) + velmtest::xzed(second), text + second, Packing::xz},
        {"packed empty", velmtest::gzipped(""), "", Packing::gzip},
        {"empty", "", "", Packing::plain},
        {"short plain", "BZ", "BZ", Packing::plain},
        {"like xz, not xz", std::string("\xFD" "7zXZ!<tv/>"), std::string("\xFD" "7zXZ!<tv/>"), Packing::plain},
    };
    for (const auto& c : cases) {
        const std::string file = dir + "/" + c.name;
        velmtest::writeTextFile(file, c.bytes);
        // packingOf sees only the bytes, so the short and look-alike cases must come out plain
        // even though their first bytes resemble a packed header.
        EXPECT_EQ(feed::packingOf(c.bytes), c.packing) << c.name;
        std::string out, error;
        // A failed read ends the whole test here, because comparing output from a read that failed
        // would tell nothing more.
        ASSERT_TRUE(feed::readListing(file, out, &error)) << c.name << ": " << error;
        // The sizes are compared first and the contents only as a bool, so a mismatch of these
        // 300000-character texts reports two lengths rather than printing both texts.
        EXPECT_EQ(out.size(), c.expected.size()) << c.name;
        EXPECT_TRUE(out == c.expected) << c.name;
    }
    velmtest::removeTree(dir);
}

TEST(ListingInputTest, CorruptOrCutOffStreamsAreAnErrorNamingTheFile)
{
    const std::string dir = velmtest::freshDir("listing-corrupt");
    const std::string text = velmtest::noiseText(200000);
    // Flips one bit of the middle byte: for a 1000-byte stream that is byte 500 XOR 0x10. This
    // lands well past the header, inside the packed data.
    const auto flipped = [](std::string s) {
        s[s.size() / 2] = static_cast<char>(s[s.size() / 2] ^ 0x10);
        return s;
    };
    // Keeps the first half, so the stream stops before its end and trailer.
    const auto half = [](const std::string& s) { return s.substr(0, s.size() / 2); };
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> words;  // each in the error, after the file's name
    } cases[] = {
        {"flipped.gz", flipped(velmtest::gzipped(text)), {"gzip stream is corrupt"}},
        {"flipped.bz2", flipped(velmtest::bzip2ed(text)), {"bzip2 stream is corrupt"}},
        {"flipped.xz", flipped(velmtest::xzed(text)), {"xz stream is corrupt"}},
        {"cut.gz", half(velmtest::gzipped(text)), {"gzip stream is cut off"}},
        {"cut.bz2", half(velmtest::bzip2ed(text)), {"bzip2 stream is cut off"}},
        {"cut.xz", half(velmtest::xzed(text)), {"xz stream is cut off"}},
        {"header.gz", "\x1F\x8B\x08\x00garbage", {"gzip stream is"}},
        {"trailing.gz", velmtest::gzipped(text) + "trailing junk", {"gzip stream is corrupt after 1 whole streams"}},
        {"trailing.bz2", velmtest::bzip2ed(text) + "trailing junk", {"bzip2 stream is corrupt after 1 whole"}},
        {"trailing.xz", velmtest::xzed(text) + "trailing junk", {"xz stream is corrupt"}},
    };
    for (const auto& c : cases) {
        const std::string file = dir + "/" + c.name;
        velmtest::writeTextFile(file, c.bytes);
        std::string out, error;
        EXPECT_FALSE(feed::readListing(file, out, &error)) << c.name;
        // rfind with position 0 matches only at the start, so the error must begin with the path
        // followed by ": ".
        EXPECT_EQ(error.rfind(file + ": ", 0), 0u) << error;
        for (const std::string& w : c.words)
            EXPECT_NE(error.find(w), std::string::npos) << "'" << w << "' not in: " << error;
    }
    // A file that does not exist is also a failure, and the test asks only that its path appear
    // somewhere in the error, not at the start.
    std::string out, error;
    EXPECT_FALSE(feed::readListing(dir + "/missing.xml.gz", out, &error));
    EXPECT_NE(error.find(dir + "/missing.xml.gz"), std::string::npos) << error;
    velmtest::removeTree(dir);
}

}  // namespace
