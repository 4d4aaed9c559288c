// The sample guide (examples/guide.schedule) served to a receiver in velmhost,
// and a check of what velmhost prints: the pieces that tests of the whole
// receiver, from the setup menu to the guide, share.
#ifndef TESTS_SUPPORT_SAMPLE_GUIDE_H
#define TESTS_SUPPORT_SAMPLE_GUIDE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmtest {

// The sample guide from now on, as one data file named "guide" and its index
// (index.xml) in 'www'; in the receiver root 'root' the service list that names
// its services and an empty cache folder /var/epgcache. Throws on a fault.
void publishSampleGuide(const std::string& www, const std::string& root);
// The root's /etc/VelmEPG.xml: one group with the index at 'indexUrl', the
// cache folder /var/epgcache.
void configureOneMirror(const std::string& root, const std::string& indexUrl);

// Each text appears after the one before it.
::testing::AssertionResult inOrder(const std::string& output, const std::vector<std::string>& texts);

}  // namespace velmtest

#endif
