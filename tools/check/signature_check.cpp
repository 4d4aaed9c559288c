// "velmfeed check --key=PUBLIC": the index's signature as a receiver whose
// group names that key judges it, and the edition's publication and expiry.
#include <ctime>

#include "tools/check/feed_check_run.h"
#include "tools/check/feed_fetch.h"
#include "tools/publish/feed_builder.h"
#include "tools/publish/signify_format.h"

namespace feed::check {

void Checker::checkSignature(const std::string& index, XMLTreeParser* parser)
{
    velmfeed::SignifyPublicKey key;
    try {
        key = velmfeed::readSignifyPublicKey(options_.publicKey);
    } catch (const std::exception& e) {
        report_.error(std::string("--key: ") + e.what());
        return;
    }
    const std::string address = indexAddress_ + ".sig";
    std::string text, why;
    const bool read = remote_ ? fetchRemote(address, 4096, kIndexTime, text, why) : readLocal(address, 4096, text, why);
    if (!read) {
        report_.error("signature: " + why + ": a receiver logs that the index has no signature and refuses it");
        return;
    }
    velmfeed::SignifySignature signature;
    try {
        signature = velmfeed::readSignifySignature(text);
    } catch (const std::exception& e) {
        report_.error(std::string(e.what()) + ": a receiver cannot read it and refuses the index");
        return;
    }
    if (signature.keyNumber != key.keyNumber) {
        report_.error("signature: made with another key than --key: a receiver refuses the index");
        return;
    }
    if (!velmfeed::signifyVerify(key, signature, index)) {
        report_.error("signature: does not verify: the index is not the one the key's holder signed");
        return;
    }
    // The receiver's own reading of the edition's times.
    int64_t published = 0, expires = 0;
    if (!readEditionTimes(parser, published, expires)) {
        report_.error("signature: verifies, but the index carries no Published and Expires: a receiver refuses it");
        return;
    }
    report_.line("signature: verifies; published " + utcText(published) + ", expires " + utcText(expires));
    if (static_cast<int64_t>(time(nullptr)) > expires)
        report_.error("signature: the edition has expired: a receiver refuses it, publish again");
}

}  // namespace feed::check
