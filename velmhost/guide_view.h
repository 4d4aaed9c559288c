// The guide as the receiver shows it: what runs now and next on each service,
// and one service's schedule. Lookups go through the EPG cache as the host's own
// screens make them, so the plug-ins' service maps and decorations show.
#ifndef VELMHOST_GUIDE_VIEW_H
#define VELMHOST_GUIDE_VIEW_H

#include <string>

namespace emu {

std::string guideText();
std::string scheduleText(int onid, int tsid, int sid);

}  // namespace emu

#endif
