// The emulated receiver as a whole: its host services, the plug-in libraries it
// loads, and its start-up and shutdown sequence.
#ifndef EMU_RECEIVER_H
#define EMU_RECEIVER_H

#include <memory>
#include <string>
#include <vector>

class eConfig;
class eDVB;
class eEPGCache;

namespace emu {

class Receiver {
public:
    // The host services: configuration store, DVB core, EPG cache.
    Receiver();
    // Shuts down if that has not happened yet.
    ~Receiver();

    // Loads every "*.so" file of the folder, in name order. Each library's static
    // initialisers run now (init entries, self-registering plug-ins). False, with
    // the loader's message, when a library cannot be loaded.
    bool loadPlugins(const std::string& folder, std::string* error);
    const std::vector<std::string>& libraries() const { return names_; }

    // Runs the init levels (the plug-in objects are created at theirs).
    void start();
    // Closes the init levels in reverse, unloads the libraries and stops the
    // host services' threads.
    void shutdown();

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

private:
    std::unique_ptr<eConfig> config_;
    std::unique_ptr<eDVB> dvb_;
    std::unique_ptr<eEPGCache> epgCache_;
    std::vector<void*> handles_;
    std::vector<std::string> names_;
    bool down_ = false;
};

// The highest init level the receiver runs.
constexpr int kLastInitLevel = 99;

}  // namespace emu

#endif
