// Signed feeds for receiver tests: a publisher's keys made by velmfeed, and
// editions of a one-service schedule published with them, as a publisher would.
#ifndef TESTS_SUPPORT_SIGNED_FEED_H
#define TESTS_SUPPORT_SIGNED_FEED_H

#include <string>
#include <vector>

namespace velmtest {

// Makes "<dir>/<name>.pub" and "<dir>/<name>.sec" with velmfeed keygen;
// returns the public key's base64 line, as a configuration's PublicKey takes it.
std::string makeKeyPair(const std::string& dir, const std::string& name);

// Publishes into 'www' an edition of service 1 1 1 ("One"): 'events' events of
// an hour from the start of this hour, each titled 'title', signed with the
// secret key 'secretKey' (none: unsigned) and valid for 'validFor' hours.
// The edition's publication time is the clock's second: editions published
// one after another need a second between them.
void publishEdition(const std::string& www, const std::string& title, const std::string& secretKey,
                    int events = 1, const char* validFor = "168");

// The data files of an edition (every file of 'www' but the index and its
// signature), by name.
std::vector<std::string> dataFilesOf(const std::string& www);

}  // namespace velmtest

#endif
