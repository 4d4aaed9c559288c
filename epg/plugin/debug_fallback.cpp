// A receiver without a printing eDebug still loads the plug-in: this definition
// gives way to the host's when the host exports one.
#include "host/estring.h"

__attribute__((weak)) void eDebug(const char*, ...) {}
