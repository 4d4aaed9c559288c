// "velmfeed check": an index's signature (the index's address with ".sig"
// appended, in signify's format), judged as a receiver whose group names the
// publisher's key judges it: for the feed checked (with --key, or without one
// to say whose key signed it) and for each mirror compared.
#ifndef TOOLS_CHECK_SIGNATURE_CHECK_H
#define TOOLS_CHECK_SIGNATURE_CHECK_H

#include <cstdint>
#include <string>

#include "tools/publish/signify_format.h"

class XMLTreeParser;

namespace feed::check {

struct SignatureFinding {
    enum Kind {
        none,           // no signature arrived (not there, or not within a receiver's bounds)
        unreadable,     // not two lines of signify's format
        signedBy,       // read, but no key to judge it with
        otherKey,       // made with another key than the one given
        doesNotVerify,  // the key's, but the index is not the one it signed
        undated,        // verifies, but no Published and Expires a receiver reads
        expired,        // verifies, and the edition has expired
        verifies,
    };
    Kind kind = none;
    std::string address;    // of the signature
    std::string why;        // none, unreadable: the reason
    std::string keyNumber;  // of the signature, in hexadecimal, once it is read
    std::string givenKey;   // the number of the key judged with
    bool dated = false;     // the index carries its Published and Expires
    int64_t published = 0, expires = 0;
};

// A --key file's text as a public key; throws std::runtime_error saying what
// is wrong, naming the file when it is a secret key.
velmfeed::SignifyPublicKey readCheckKey(const std::string& text, const std::string& file);

// Fetches (within a receiver's bounds) or reads the signature of the index at
// 'indexAddress' whose bytes are 'index' and tree 'parser', and judges it with
// 'key' (null: only whether there is one, whose, and the edition's times) at
// the time 'now'.
SignatureFinding judgeSignature(const std::string& indexAddress, bool remote, const std::string& index,
                                XMLTreeParser* parser, const velmfeed::SignifyPublicKey* key, int64_t now);

// Why a receiver whose group names the key refuses the index, as a phrase
// ("its signature does not verify: ..."), or 'brief'ly, without the details;
// empty when it takes it.
std::string refusalText(const SignatureFinding& finding, bool brief = false);

}  // namespace feed::check

#endif
