// The host's XML tree parser: fed in chunks, it builds a tree of elements.
#ifndef HOST_XMLTREE_H
#define HOST_XMLTREE_H

class XMLTreeNode {
public:
    // The element's name.
    const char* GetType() const;
    // The element's own character data, "" when it has none (never null).
    const char* GetData() const;
    // First child element, or null; GetNext() gives the following sibling element.
    XMLTreeNode* GetChild() const;
    XMLTreeNode* GetNext() const;
    // The attribute's value, or null when the element has no such attribute.
    // The name is taken as writable text, as the host declares it; it is not
    // changed.
    const char* GetAttributeValue(char* name);

private:
    XMLTreeNode(const XMLTreeNode&);
    XMLTreeNode& operator=(const XMLTreeNode&);

    friend class XMLTreeParser;
    XMLTreeNode();
    ~XMLTreeNode();
    struct Data;
    Data* d_;
};

class XMLTreeParser {
public:
    // 'encoding' overrides what the document declares; null leaves it to the document.
    explicit XMLTreeParser(const char* encoding);
    ~XMLTreeParser();

    // Feeds one chunk; 'isFinal' marks the last one. Nonzero on success.
    int Parse(const char* data, int length, int isFinal);
    // The root element, or null when none was read.
    XMLTreeNode* RootNode() const;
    // 0 while parsing succeeds; otherwise the parser's error code.
    int ErrorCode() const;
    const char* ErrorString(int code) const;
    int ErrorLineNumber() const;

private:
    XMLTreeParser(const XMLTreeParser&);
    XMLTreeParser& operator=(const XMLTreeParser&);

    struct State;
    State* state_;
};

#endif
