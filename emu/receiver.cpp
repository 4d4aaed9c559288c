/*
 * Owns the host services and the plug-in libraries for one run: loadPlugins maps the libraries,
 * start raises the init levels, and shutdown tears everything down in reverse. shutdown runs at
 * most once, whether called directly or from the destructor.
 */
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>

#include "emu/receiver.h"
#include "host/econfig.h"
#include "host/edvb.h"
#include "host/einit.h"
#include "host/epgcache.h"
#include "host/estring.h"

namespace emu {

Receiver::Receiver()
    : config_(new eConfig), dvb_(new eDVB), epgCache_(new eEPGCache)
{
}

Receiver::~Receiver() { shutdown(); }

bool Receiver::loadPlugins(const std::string& folder, std::string* error)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        *error = "cannot open the plug-in folder " + folder;
        return false;
    }
    std::vector<std::string> files;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // Only names longer than ".so" itself that end in it are taken.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
            files.push_back(name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    for (const std::string& name : files) {
        std::string path = folder + "/" + name;
        // RTLD_NOW makes a library with unresolved symbols fail here rather than later; the first
        // failure stops the loop and leaves the earlier libraries loaded.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* why = dlerror();
            *error = "cannot load plug-in " + name + ": " + (why ? why : "unknown error");
            return false;
        }
        handles_.push_back(h);
        names_.push_back(name);
        eDebug("[host] loaded plug-in library %s", name.c_str());
    }
    return true;
}

void Receiver::start() { eInit::setRunlevel(kLastInitLevel); }

void Receiver::shutdown()
{
    if (down_)
        return;
    down_ = true;
    // Init levels are closed before the libraries are unmapped, so the plug-ins' objects are
    // destroyed while their code is still there.
    eInit::closeAll();
    // Unloads in reverse load order.
    while (!handles_.empty()) {
        dlclose(handles_.back());
        eDebug("[host] unloaded plug-in library %s", names_.back().c_str());
        handles_.pop_back();
        names_.pop_back();
    }
    // The services are released in reverse order of construction.
    epgCache_.reset();
    dvb_.reset();
    config_.reset();
}

}  // namespace emu
