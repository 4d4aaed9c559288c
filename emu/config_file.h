// Where the receiver keeps its configuration store, and what was changed in it.
#ifndef EMU_CONFIG_FILE_H
#define EMU_CONFIG_FILE_H

#include <optional>
#include <string>
#include <vector>

namespace emu {
// Takes effect for stores constructed afterwards.
void setConfigFile(const std::string& path);
const std::string& configFile();

// One change of a key: its value before and after, written as in the store's
// file ("i:42", "s:/hdd"); none when the key was or becomes unset.
struct ConfigChange {
    std::string key;
    std::optional<std::string> before, after;
};
// Every setKey and every delKey of a key that was set, in order, since the
// receiver's store was made (or the list was last cleared). Setting a key to the
// value it has counts too: the store cannot tell who relies on it.
std::vector<ConfigChange> configChanges();
void clearConfigChanges();
}  // namespace emu

#endif
