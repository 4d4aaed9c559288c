// "velmfeed check": the index's signature as a receiver whose group names the
// publisher's key judges it, and the edition's publication and expiry.
#include "tools/check/signature_check.h"

#include <ctime>
#include <stdexcept>

#include "epg/feed/epg_file_info.h"  // readEditionTimes
#include "tools/check/check_report.h"
#include "tools/check/feed_check_run.h"
#include "tools/check/feed_fetch.h"
#include "tools/publish/feed_builder.h"
#include "tools/text_format.h"

namespace feed::check {
namespace {

// A signature file is two short lines; a receiver reads no more.
const int64_t kSignatureSizeCap = 4096;

}  // namespace

// A secret key is caught by its kind before being read as a public key, so a mistaken .sec file
// gets a clear message. Errors from readSignifyPublicKey reach the caller, and both callers catch
// std::exception.
velmfeed::SignifyPublicKey readCheckKey(const std::string& text, const std::string& file)
{
    if (velmfeed::signifyKind(text) == velmfeed::SignifyKind::secretKey)
        throw std::runtime_error(file + " is a secret key; give the public key (.pub)");
    return velmfeed::readSignifyPublicKey(text);
}

SignatureFinding judgeSignature(const std::string& indexAddress, bool remote, const std::string& index,
                                XMLTreeParser* parser, const velmfeed::SignifyPublicKey* key, int64_t now)
{
    // The signature sits beside the index, at its address plus ".sig". givenKey is filled only
    // when a key is given, for otherKey's message.
    SignatureFinding f;
    f.address = indexAddress + ".sig";
    if (key)
        f.givenKey = velmfeed::keyNumberText(key->keyNumber);
    std::string text;
    const bool read = remote ? fetchRemote(f.address, kSignatureSizeCap, kIndexTime, text, f.why)
                             : readLocal(f.address, kSignatureSizeCap, text, f.why);
    if (!read) {
        // A remote fetch's reason does not name the address, so it is added here; a local read's
        // reason already does.
        if (remote)
            f.why = shown(f.address) + ": " + f.why;  // a local file's reason names it
        return f;
    }
    if (text.empty()) {
        f.why = shown(f.address) + " is empty";
        return f;
    }
    velmfeed::SignifySignature signature;
    // A signature file that cannot be parsed is unreadable, with the library's message as why.
    try {
        signature = velmfeed::readSignifySignature(text);
    } catch (const std::exception& e) {
        f.kind = SignatureFinding::unreadable;
        f.why = e.what();
        return f;
    }
    // The signature's key number is kept even when it is not the given key, so the reports can
    // name both.
    f.keyNumber = velmfeed::keyNumberText(signature.keyNumber);
    // The receiver's own reading of the edition's times.
    f.dated = readEditionTimes(parser, f.published, f.expires);
    // The first failing test decides: key number, then verification, then dates, then expiry. A
    // signature made with another key that has also expired is otherKey. Expiry is strict, so now
    // == expires still verifies.
    if (!key)
        f.kind = SignatureFinding::signedBy;
    else if (signature.keyNumber != key->keyNumber)
        f.kind = SignatureFinding::otherKey;
    else if (!velmfeed::signifyVerify(*key, signature, index))
        f.kind = SignatureFinding::doesNotVerify;
    else if (!f.dated)
        f.kind = SignatureFinding::undated;
    else if (now > f.expires)
        f.kind = SignatureFinding::expired;
    else
        f.kind = SignatureFinding::verifies;
    return f;
}

// The brief form is what keyRefusal_ holds; the long form adds the reason, key numbers or expiry
// time. verifies gives an empty string.
std::string refusalText(const SignatureFinding& f, bool brief)
{
    switch (f.kind) {
    case SignatureFinding::none:
        return brief ? "it has no signature" : "it has no signature (" + f.why + ")";
    case SignatureFinding::unreadable:
        return brief ? "its signature cannot be read" : "its signature cannot be read (" + f.why + ")";
    case SignatureFinding::signedBy:
        return "no key to judge its signature with";
    case SignatureFinding::otherKey:
        return brief ? "its signature is made with another key"
                     : "its signature is made with another key (" + f.keyNumber + ") than --key (" + f.givenKey + ")";
    case SignatureFinding::doesNotVerify:
        return brief ? "its signature does not verify"
                     : "its signature does not verify: the index is not the one the key's holder signed";
    case SignatureFinding::undated:
        return brief ? "it carries no Published and Expires"
                     : "its signature verifies, but the index carries no Published and Expires";
    case SignatureFinding::expired:
        return brief ? "its edition has expired" : "its edition expired at " + utcText(f.expires) + ": publish again";
    case SignatureFinding::verifies:
        break;
    }
    return std::string();
}

// With --key, as a receiver whose group names the key: each refusal is an
// error and a receiver with the key loads nothing. Without one, whether the
// index is signed and by which key, so that the publisher knows --key checks it.
void Checker::checkSignature(const std::string& index, XMLTreeParser* parser)
{
    // An unreadable key is an error, and keyRefusal_ records that a receiver with that key loads
    // nothing. No signature is judged in that case.
    velmfeed::SignifyPublicKey key;
    const bool keyed = !options_.publicKey.empty();
    if (keyed) {
        try {
            key = readCheckKey(options_.publicKey, "the key given");
        } catch (const std::exception& e) {
            report_.error(std::string("--key: ") + e.what());
            keyRefusal_ = "the key given cannot be read";
            return;
        }
    }
    signature_ = judgeSignature(indexAddress_, remote_, index, parser, keyed ? &key : nullptr,
                                static_cast<int64_t>(time(nullptr)));
    const SignatureFinding& f = signature_;
    const std::string times =
        f.dated ? "published " + utcText(f.published) + ", expires " + utcText(f.expires) : std::string();
    // Without a key, only an unreadable signature warns; a missing one is silent, and a signed one
    // gets an informational line.
    if (!keyed) {
        if (f.kind == SignatureFinding::unreadable)
            report_.warning("signature: " + shown(f.address) + " cannot be read (" + f.why +
                            "): a receiver whose group names a key refuses the index");
        if (f.kind != SignatureFinding::signedBy)
            return;
        report_.line("signature: the index is signed with key " + f.keyNumber + " (" + shown(f.address) + ")" +
                     (f.dated ? "; " + times : std::string()) +
                     "; --key=PUBLIC-KEY checks it as a receiver whose group names the key");
        // Without a key, kind is signedBy whatever the dates, so expiry has to be checked here
        // against the current time.
        if (f.dated && static_cast<int64_t>(time(nullptr)) > f.expires)
            report_.warning("signature: the edition expired at " + utcText(f.expires) +
                            ": a receiver whose group names the key refuses it, publish again");
        return;
    }
    switch (f.kind) {
    case SignatureFinding::none:
        report_.error("signature: " + f.why +
                      ": a receiver logs that the index has no signature and refuses it");
        break;
    case SignatureFinding::unreadable:
        report_.error(f.why + ": a receiver cannot read it and refuses the index");
        break;
    case SignatureFinding::otherKey:
        report_.error("signature: made with another key than --key (the signature's key " + f.keyNumber +
                      ", --key's " + f.givenKey + "): a receiver refuses the index");
        break;
    case SignatureFinding::doesNotVerify:
        report_.error("signature: does not verify: the index is not the one the key's holder signed");
        break;
    case SignatureFinding::undated:
        report_.error("signature: verifies, but the index carries no Published and Expires: a receiver refuses it");
        break;
    case SignatureFinding::expired:
    // An expired edition still verified, so its times are shown before the error that refuses it.
    case SignatureFinding::verifies:
        report_.line("signature: verifies; " + times + " (key " + f.keyNumber + ")");
        if (f.kind == SignatureFinding::expired)
            report_.error("signature: the edition has expired: a receiver refuses it, publish again");
        break;
    // signedBy is never the result when a key is given, because judgeSignature sets it only for a
    // null key.
    case SignatureFinding::signedBy:
        break;
    }
    // keyRefusal_ gets the brief reason for every kind except verifies, expired included.
    if (f.kind != SignatureFinding::verifies)
        keyRefusal_ = refusalText(f, true);
}

}  // namespace feed::check
