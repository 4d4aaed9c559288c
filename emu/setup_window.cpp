// The host's setup windows.
#include "host/setup.h"

SigC::Signal2<void, eSetupWindow*, int*> eSetupWindow::setupHook;
