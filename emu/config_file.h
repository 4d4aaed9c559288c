// Where the receiver keeps its configuration store.
#ifndef EMU_CONFIG_FILE_H
#define EMU_CONFIG_FILE_H

#include <string>

namespace emu {
// Takes effect for stores constructed afterwards.
void setConfigFile(const std::string& path);
const std::string& configFile();
}  // namespace emu

#endif
