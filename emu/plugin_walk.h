// The host's side of the plug-in manager: its hook points walk the registered
// plug-ins that offer a capability.
#ifndef EMU_PLUGIN_WALK_H
#define EMU_PLUGIN_WALK_H

#include <string>
#include <vector>

#include "host/velm_plugin.h"

class eVelmPluginWalk {
public:
    // Calls visit(interface, context) for each registered plug-in that offers
    // 'bit', in the order of registration, with the sub-object GetInterface gave
    // for that bit at registration. Unregistering a plug-in waits until calls
    // into it on other threads have returned. Returns the number of calls made.
    static int forEach(unsigned bit, void (*visit)(void* iface, void* context), void* context);

    template <class Interface, class F>
    static int forEachOf(unsigned bit, F&& f)
    {
        return forEach(
            bit, [](void* iface, void* ctx) { (*static_cast<F*>(ctx))(static_cast<Interface*>(iface)); }, &f);
    }

    struct Registered {
        std::string name;
        int caps;
    };
    static std::vector<Registered> list();
};

#endif
