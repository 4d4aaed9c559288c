// A keyed group's index is taken only when its publisher signed it: its
// signature, fetched from the index's address with ".sig" appended under the
// index's own bounds, verifies with one of the group's keys; it carries its
// publication time and expiry; it has not expired; and the group may take its
// edition (see signed_editions.h): the last complete one again, or one not
// older than that and than one in progress. Each refusal has its log line,
// fails the address like a failed download, and the walk goes on to the next
// address; the guide the group holds stays as it is. Nothing is recorded here:
// the edition counts as taken once the index has been read.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>


#include "epg/download/download_command.h"
#include "epg/signature/signature.h"
#include "epg/plugin/epg_plugin.h"
#include "epg/shared/local_file.h"
#include "epg/shared/xsd_datetime.h"

namespace {

// A signature file is two short lines.
const int64_t kSignatureSizeCap = 4096;

// Whether the file's bytes verify with the key and signature: read through a
// small buffer, so that the memory it takes does not grow with the index.
bool fileVerifies(const eString& path, const unsigned char key[32], const unsigned char signature[64])
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    Ed25519Verifier verifier(key, signature);
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        verifier.update(buf, n);
    const bool read = !ferror(f);
    fclose(f);
    return read && verifier.verified();
}

eString utcText(int64_t t)
{
    char text[32];
    long value = static_cast<long>(t);
    if (!format_xsd_datetime_gmt(&value, text, sizeof text))
        return "?";
    return text;
}

}  // namespace

GuideFailure eVelmEPGPlugin::indexSignatureRefusal(const EPGInfoURLGroup& group, const eString& url,
                                                   const eString& index, XMLTreeParser* parser,
                                                   SignedIndexEdition& edition)
{
    // The signature, fetched like the index into a new file of our own.
    eString target;
    target.sprintf("/tmp/velmepgfileinfo.%08x.xml.sig", group.groupID);
    const eString sigURL = url + ".sig";
    eString fetched;
    const CommandEnd::Kind end =
        runInto(target, "/tmp", kSignatureSizeCap, kIndexTime, sigURL, fetchPlan(sigURL, 15), fetched);
    std::string sigText;
    const bool haveSignature = end == CommandEnd::finished &&
                               readFileStart(fetched, static_cast<size_t>(kSignatureSizeCap) + 1, sigText) &&
                               !sigText.empty() && sigText.size() <= static_cast<size_t>(kSignatureSizeCap);
    if (end == CommandEnd::finished)
        unlink(fetched.c_str());
    if (end == CommandEnd::stopped)
        return failureNoSignature;  // not reported: the walk ends on the stop
    if (!haveSignature) {
        eDebug("[VelmEPG] the index at %s has no signature (%s), refused", url.c_str(), sigURL.c_str());
        return failureNoSignature;
    }
    SignifySignature signature;
    if (!readSignifySignature(sigText.data(), sigText.size(), signature)) {
        eDebug("[VelmEPG] the signature %s cannot be read, the index refused", sigURL.c_str());
        return failureNoSignature;
    }
    const SignifyPublicKey* key = 0;
    for (size_t i = 0; i < group.keys.size() && !key; ++i)
        if (memcmp(group.keys[i].keyNumber, signature.keyNumber, sizeof signature.keyNumber) == 0)
            key = &group.keys[i];
    if (!key) {
        eDebug("[VelmEPG] the index at %s is signed by a key the group does not name, refused", url.c_str());
        return failureWrongSignature;
    }
    if (!fileVerifies(index, key->key, signature.signature)) {
        eDebug("[VelmEPG] the signature of the index at %s does not verify, refused", url.c_str());
        return failureWrongSignature;
    }
    int64_t published = 0, expires = 0;
    if (!readEditionTimes(parser, published, expires)) {
        eDebug("[VelmEPG] the signed index at %s carries no publication time, refused", url.c_str());
        return failureUndated;
    }
    edition.published = published;
    edition.expires = expires;
    edition.signer = *key;
    const int64_t now = static_cast<int64_t>(time(0));
    if (now > expires) {
        eDebug("[VelmEPG] the index at %s expired at %s (the receiver's clock: %s), refused", url.c_str(),
               utcText(expires).c_str(), utcText(now).c_str());
        return failureExpired;
    }
    const GroupEditions known = editions_.of(group);
    if (!known.accepts(published)) {
        const int64_t last = known.inProgress > known.complete ? known.inProgress : known.complete;
        eDebug("[VelmEPG] the index at %s was published at %s, before the edition taken (%s), refused", url.c_str(),
               utcText(published).c_str(), utcText(last).c_str());
        return failureOlderEdition;
    }
    eDebug("[VelmEPG] the index at %s is signed by the group's key, published at %s", url.c_str(),
           utcText(published).c_str());
    return failureNone;
}
