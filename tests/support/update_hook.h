// Runs a function on every update signal of the receiver's EPG cache, while the
// hook lives: a test acts at a fixed point of a load (the cache has read the
// file, the plug-in has not yet ended the load) instead of at a time.
#ifndef TESTS_SUPPORT_UPDATE_HOOK_H
#define TESTS_SUPPORT_UPDATE_HOOK_H

#include <functional>
#include <utility>

#include "host/epgcache.h"
#include "host/sigc.h"

namespace velmtest {

// Connected after the plug-in: when the function runs, the plug-in has seen the
// signal. It runs on the cache's thread.
class UpdateHook : public SigC::Object {
public:
    explicit UpdateHook(std::function<void()> f) : f_(std::move(f))
    {
        eEPGCache::getInstance()->EPGUpdated.connect(SigC::slot(*this, &UpdateHook::fired));
    }
    void fired() { f_(); }

private:
    std::function<void()> f_;
};

}  // namespace velmtest

#endif
