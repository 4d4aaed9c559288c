// Reading an XML file into the host's XML tree, in chunks, with the encoding the
// file declares in its first chunk.
#ifndef EPG_XML_FILE_H
#define EPG_XML_FILE_H

class XMLTreeParser;

// The parser holding the file's tree; null when the file cannot be opened or the
// parser reports an error. The caller deletes the parser. Whether the document has
// a root element is for the caller to check.
XMLTreeParser* parse_xml_flie(const char* path);

#endif
