// The host's XML tree parser on expat. Only elements become nodes; an element's
// character data is the concatenation of every text piece directly inside it.
// The parser owns every node it creates and frees them all when it is deleted.

#include "host/xmltree.h"

#include <expat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct XMLTreeNode::Data {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    XMLTreeNode* parent = nullptr;
    XMLTreeNode* firstChild = nullptr;
    XMLTreeNode* lastChild = nullptr;
    XMLTreeNode* next = nullptr;
};

XMLTreeNode::XMLTreeNode() : d_(new Data) {}

XMLTreeNode::~XMLTreeNode()
{
    delete d_;
}

const char* XMLTreeNode::GetType() const
{
    return d_->name.c_str();
}

const char* XMLTreeNode::GetData() const
{
    return d_->text.c_str();
}

XMLTreeNode* XMLTreeNode::GetChild() const
{
    return d_->firstChild;
}

XMLTreeNode* XMLTreeNode::GetNext() const
{
    return d_->next;
}

const char* XMLTreeNode::GetAttributeValue(char* name)
{
    if (!name)
        return nullptr;
    for (const auto& attribute : d_->attributes)
        if (attribute.first == name)
            return attribute.second.c_str();
    return nullptr;
}

struct XMLTreeParser::State {
    XML_Parser expat = nullptr;
    // Every node created, in document order; deleting them one by one keeps the
    // teardown flat however deep the document nests.
    std::vector<XMLTreeNode*> nodes;
    XMLTreeNode* root = nullptr;
    XMLTreeNode* current = nullptr;  // the open element, null outside the root
    int error = XML_ERROR_NONE;      // the first error; sticks once set

    static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** atts);
    static void XMLCALL endElement(void* userData, const XML_Char* name);
    static void XMLCALL characterData(void* userData, const XML_Char* s, int len);
};

void XMLCALL XMLTreeParser::State::startElement(void* userData, const XML_Char* name,
                                                const XML_Char** atts)
{
    State* state = static_cast<State*>(userData);
    XMLTreeNode* node = new XMLTreeNode;
    state->nodes.push_back(node);
    XMLTreeNode::Data* d = node->d_;
    d->name = name;
    for (const XML_Char** a = atts; a && a[0] && a[1]; a += 2)
        d->attributes.emplace_back(a[0], a[1]);

    XMLTreeNode* parent = state->current;
    if (parent) {
        XMLTreeNode::Data* p = parent->d_;
        d->parent = parent;
        if (p->lastChild)
            p->lastChild->d_->next = node;
        else
            p->firstChild = node;
        p->lastChild = node;
    } else if (!state->root) {
        state->root = node;
    }
    state->current = node;
}

void XMLCALL XMLTreeParser::State::endElement(void* userData, const XML_Char*)
{
    State* state = static_cast<State*>(userData);
    if (state->current)
        state->current = state->current->d_->parent;
}

void XMLCALL XMLTreeParser::State::characterData(void* userData, const XML_Char* s, int len)
{
    State* state = static_cast<State*>(userData);
    if (state->current && s && len > 0)
        state->current->d_->text.append(s, static_cast<size_t>(len));
}

XMLTreeParser::XMLTreeParser(const char* encoding) : state_(new State)
{
    state_->expat = XML_ParserCreate(encoding);
    if (!state_->expat) {
        state_->error = XML_ERROR_NO_MEMORY;
        return;
    }
    XML_SetUserData(state_->expat, state_);
    XML_SetElementHandler(state_->expat, &State::startElement, &State::endElement);
    XML_SetCharacterDataHandler(state_->expat, &State::characterData);
}

XMLTreeParser::~XMLTreeParser()
{
    if (state_->expat)
        XML_ParserFree(state_->expat);
    for (XMLTreeNode* node : state_->nodes)
        delete node;
    delete state_;
}

int XMLTreeParser::Parse(const char* data, int length, int isFinal)
{
    if (state_->error != XML_ERROR_NONE)
        return 0;
    if (length < 0 || (!data && length > 0)) {
        state_->error = XML_ERROR_INVALID_ARGUMENT;
        return 0;
    }
    if (XML_Parse(state_->expat, data, length, isFinal) != XML_STATUS_OK) {
        state_->error = XML_GetErrorCode(state_->expat);
        if (state_->error == XML_ERROR_NONE)  // never report a failure as success
            state_->error = XML_ERROR_ABORTED;
        return 0;
    }
    return 1;
}

XMLTreeNode* XMLTreeParser::RootNode() const
{
    return state_->root;
}

int XMLTreeParser::ErrorCode() const
{
    return state_->error;
}

const char* XMLTreeParser::ErrorString(int code) const
{
    if (code == XML_ERROR_NONE)
        return "no error";
    // Only values inside the enumeration's range may be converted to it; expat's
    // codes are small, far below this bound.
    if (code < 0 || code > 63)
        return "unknown error";
    const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(code));
    return text ? text : "unknown error";
}

int XMLTreeParser::ErrorLineNumber() const
{
    if (!state_->expat)
        return 0;
    return static_cast<int>(XML_GetCurrentLineNumber(state_->expat));
}
