// Whether the receiver's wget can do the downloads: they need its network
// time-out (-T), which GNU wget has and a busybox wget has only when built with
// its time-out feature. The worker asks wget for its help text once, at start,
// and the status box tells the owner when wget is missing or lacks -T, where
// otherwise every download would fail in the log only.
#ifndef EPG_WGET_ABILITY_H
#define EPG_WGET_ABILITY_H

#include <string>

#include "epg/status/guide_status.h"

// The command that writes wget's help text into 'output' (a quoted word).
std::string wgetHelpCommand(const std::string& output);
// What the text that command wrote says about wget: usable when it names -T;
// missing when it holds no usage text of wget (the shell's "not found", or
// nothing); otherwise without the time-out.
WgetAbility wgetAbilityFromHelp(const std::string& help);

#endif
