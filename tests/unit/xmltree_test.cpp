// The host XML tree parser of the emulated receiver.

#include <expat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/xmltree.h"

namespace {

// The host takes an attribute's name as writable text: a copy of the literal
// that lives to the end of the full expression.
struct writable {
    // Holds its own copy of the name, so the pointer handed out stays valid while the temporary
    // lives, which is to the end of the full expression that calls GetAttributeValue.
    explicit writable(const char* s) : text(s) {}
    operator char*() { return &text[0]; }
    std::string text;
};

// Walks the first child and then its chain of next siblings, so names come in document order; a
// node without children gives an empty list.
std::vector<std::string> childNames(const XMLTreeNode* node)
{
    std::vector<std::string> names;
    for (const XMLTreeNode* c = node->GetChild(); c; c = c->GetNext())
        names.push_back(c->GetType());
    return names;
}

// Parses the whole document in one call marked as the last piece. The result of Parse is not
// looked at, so callers check ErrorCode and RootNode themselves.
std::unique_ptr<XMLTreeParser> parseWhole(const std::string& doc, const char* encoding)
{
    std::unique_ptr<XMLTreeParser> parser(new XMLTreeParser(encoding));
    parser->Parse(doc.data(), static_cast<int>(doc.size()), 1);
    return parser;
}

// "Grüße €" in UTF-8: two-byte and three-byte characters.
const std::string utf8Text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";

const std::string sampleDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<guide lang=\"de\">\n"
    "  <title kind=\"main\">" + utf8Text + "</title>\n"
    "  <empty/>\n"
    "</guide>\n";

void expectSampleTree(const XMLTreeParser& parser)
{
    XMLTreeNode* root = parser.RootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetType(), "guide");
    EXPECT_STREQ(root->GetAttributeValue(writable("lang")), "de");
    ASSERT_EQ(childNames(root), (std::vector<std::string>{"title", "empty"}));
    XMLTreeNode* title = root->GetChild();
    // With no encoding set at construction, the UTF-8 text of the document is stored byte for
    // byte.
    EXPECT_EQ(std::string(title->GetData()), utf8Text);
    EXPECT_STREQ(title->GetAttributeValue(writable("kind")), "main");
    // The childless, textless element has data "", not null.
    EXPECT_STREQ(title->GetNext()->GetData(), "");
}

// Split 0 gives an empty first piece and split equal to the size gives an empty last piece; both
// must be accepted.
TEST(XmlTreeParser, ChunkBoundariesAnywhereGiveTheSameTree)
{
    // Every split point, including inside the declaration, a tag, an attribute
    // value and each byte of the multi-byte characters.
    for (size_t split = 0; split <= sampleDoc.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        XMLTreeParser parser(nullptr);
        // Parse returns nonzero on success. Its third argument is 0 for a piece with more to come
        // and 1 for the last piece.
        ASSERT_NE(parser.Parse(sampleDoc.data(), static_cast<int>(split), 0), 0);
        ASSERT_NE(parser.Parse(sampleDoc.data() + split, static_cast<int>(sampleDoc.size() - split), 1), 0)
            << parser.ErrorString(parser.ErrorCode());
        EXPECT_EQ(parser.ErrorCode(), 0);
        expectSampleTree(parser);
    }

    // One byte per call, then a final call with no data at all only to mark the end.
    XMLTreeParser bytewise(nullptr);
    for (char c : sampleDoc)
        ASSERT_NE(bytewise.Parse(&c, 1, 0), 0);
    ASSERT_NE(bytewise.Parse(nullptr, 0, 1), 0);
    expectSampleTree(bytewise);
}

TEST(XmlTreeParser, EncodingGivenAtConstructionOverridesTheDeclaration)
{
    // Latin-1 bytes in a document that claims UTF-8.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>caf\xE9 \xB5</a>";

    auto latin1 = parseWhole(doc, "ISO-8859-1");
    ASSERT_EQ(latin1->ErrorCode(), 0) << latin1->ErrorString(latin1->ErrorCode());
    ASSERT_NE(latin1->RootNode(), nullptr);
    // Read as Latin-1 and stored as UTF-8. 0xE9 (11101001) becomes 110 00011 and 10 101001, that
    // is 0xC3 0xA9; in the same way 0xB5 becomes 0xC2 0xB5.
    EXPECT_STREQ(latin1->RootNode()->GetData(), "caf\xC3\xA9 \xC2\xB5");

    // Left to the document, the same bytes are not UTF-8.
    auto declared = parseWhole(doc, nullptr);
    // In UTF-8, 0xE9 opens a three-byte sequence and the space after it is not a continuation
    // byte, so expat stops with an invalid token.
    EXPECT_EQ(declared->ErrorCode(), XML_ERROR_INVALID_TOKEN);

    // A document declaring Latin-1 is decoded to UTF-8 when nothing overrides it.
    auto byDeclaration =
        parseWhole("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", nullptr);
    ASSERT_NE(byDeclaration->RootNode(), nullptr);
    EXPECT_STREQ(byDeclaration->RootNode()->GetData(), "\xC3\xA9");

    auto unknown = parseWhole("<a/>", "no-such-charset");
    // An encoding name the parser cannot convert from is reported as expat's unknown-encoding
    // error.
    EXPECT_EQ(unknown->ErrorCode(), XML_ERROR_UNKNOWN_ENCODING);
}

TEST(XmlTreeParser, MalformedInputReportsExpatsErrorAndStaysFailed)
{
    // Each case gives expat's error code and the line expat reports. The tag mismatch, for
    // example, is found at "</a>" on the second line.
    struct Case {
        const char* doc;
        int code;
        int line;
    } cases[] = {
        {"<a>\n<b></a>", XML_ERROR_TAG_MISMATCH, 2},
        {"<a><b/>", XML_ERROR_NO_ELEMENTS, 1},
        {"", XML_ERROR_NO_ELEMENTS, 1},
        {"<!-- only a comment -->", XML_ERROR_NO_ELEMENTS, 1},
        {"not xml at all", XML_ERROR_SYNTAX, 1},
        {"<a x=\"1\" x=\"2\"/>", XML_ERROR_DUPLICATE_ATTRIBUTE, 1},
        {"<a/><b/>", XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        XMLTreeParser parser(nullptr);
        EXPECT_EQ(parser.Parse(c.doc, static_cast<int>(std::strlen(c.doc)), 1), 0);
        EXPECT_EQ(parser.ErrorCode(), c.code);
        // ErrorString gives the same text as expat's own XML_ErrorString for that code.
        EXPECT_STREQ(parser.ErrorString(parser.ErrorCode()),
                     XML_ErrorString(static_cast<XML_Error>(c.code)));
        EXPECT_EQ(parser.ErrorLineNumber(), c.line);

        // Once failed, always failed, with the first error kept.
        EXPECT_EQ(parser.Parse("<z/>", 4, 1), 0);
        EXPECT_EQ(parser.ErrorCode(), c.code);
    }

    // A final call with no bytes at all is a document without elements: it fails and leaves no
    // root.
    XMLTreeParser empty(nullptr);
    EXPECT_EQ(empty.Parse("", 0, 1), 0);
    EXPECT_EQ(empty.RootNode(), nullptr);

    // Nonsense arguments and codes fail cleanly.
    XMLTreeParser bad(nullptr);
    // A negative length fails the call, and afterwards the parser refuses even valid input.
    EXPECT_EQ(bad.Parse("<a/>", -1, 1), 0);
    EXPECT_NE(bad.ErrorCode(), 0);
    EXPECT_EQ(bad.Parse("<a/>", 4, 1), 0);
    XMLTreeParser nullData(nullptr);
    EXPECT_EQ(nullData.Parse(nullptr, 5, 1), 0);
    // ErrorString returns a non-null text for a negative code and for a code far past expat's own.
    EXPECT_NE(nullData.ErrorString(-7), nullptr);
    EXPECT_NE(nullData.ErrorString(100000), nullptr);
}

// Comments and processing instructions make no nodes and add no text. CDATA is kept verbatim and
// "&amp;" becomes '&', and all of it is joined into the root's data apart from the children's
// text.
TEST(XmlTreeParser, OnlyElementsAreNodesAndEachKeepsItsOwnText)
{
    auto parser = parseWhole(
        "<r>one<!-- note --><?pi data?><a>inner</a>two<![CDATA[<three>]]><b/>&amp;<c></c></r>",
        nullptr);
    XMLTreeNode* root = parser->RootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"a", "b", "c"}));
    // The root's own pieces joined; the child's text, comments and PIs are not part of it.
    EXPECT_STREQ(root->GetData(), "onetwo<three>&");
    EXPECT_STREQ(root->GetChild()->GetData(), "inner");
    // Empty in both spellings: "" and never null.
    const XMLTreeNode* b = root->GetChild()->GetNext();
    ASSERT_NE(b->GetData(), nullptr);
    EXPECT_STREQ(b->GetData(), "");
    // "<c></c>" reads as "" just as "<b/>" does.
    EXPECT_STREQ(b->GetNext()->GetData(), "");
    EXPECT_EQ(b->GetNext()->GetNext(), nullptr);
    EXPECT_EQ(b->GetChild(), nullptr);
}

// Entity references in values are decoded, single quotes work, and names compare with case ("A"
// does not find "a"). A null name gives null, and each node keeps its own attributes, so the
// child's "a" differs from the root's.
TEST(XmlTreeParser, AttributesByExactName)
{
    auto parser = parseWhole(
        "<r a=\"1\" empty=\"\" ent=\"x&lt;y&quot;\" single='q'><c a=\"child\"/></r>", nullptr);
    XMLTreeNode* root = parser->RootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetAttributeValue(writable("a")), "1");
    EXPECT_STREQ(root->GetAttributeValue(writable("empty")), "");
    EXPECT_STREQ(root->GetAttributeValue(writable("ent")), "x<y\"");
    EXPECT_STREQ(root->GetAttributeValue(writable("single")), "q");
    EXPECT_EQ(root->GetAttributeValue(writable("A")), nullptr);
    EXPECT_EQ(root->GetAttributeValue(writable("missing")), nullptr);
    EXPECT_EQ(root->GetAttributeValue(nullptr), nullptr);
    EXPECT_STREQ(root->GetChild()->GetAttributeValue(writable("a")), "child");
}

TEST(XmlTreeParser, DeepNestingBuildsAndFreesWithoutRecursion)
{
    // 100000 levels of <n>. The chain is walked with a loop below, and the tree is destroyed when
    // the unique_ptr leaves scope, so both building and freeing go through this depth.
    const int depth = 100000;
    std::string doc;
    for (int i = 0; i < depth; ++i)
        doc += "<n>";
    doc += "leaf";
    for (int i = 0; i < depth; ++i)
        doc += "</n>";
    auto parser = parseWhole(doc, nullptr);
    ASSERT_EQ(parser->ErrorCode(), 0) << parser->ErrorString(parser->ErrorCode());
    const XMLTreeNode* node = parser->RootNode();
    int levels = 1;
    // Follows first children only; each level has exactly one, so the count stops at the leaf.
    while (node->GetChild()) {
        node = node->GetChild();
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_STREQ(node->GetData(), "leaf");
}

}  // namespace
