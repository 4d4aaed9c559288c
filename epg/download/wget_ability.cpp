#include "epg/download/wget_ability.h"

#include <stdio.h>
#include <unistd.h>

#include "epg/download/download_command.h"
#include "epg/plugin/epg_plugin.h"
#include "epg/shared/local_file.h"
#include "epg/shared/shell_quote.h"

namespace {

// A help text is a few KiB; it takes well under a second to write.
const int64_t kHelpSizeCap = 64 * 1024;
const CommandTime kHelpTime = {0, 0, 10};

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string wgetHelpCommand(const std::string& output) { return "wget --help > " + shellQuote(output) + " 2>&1"; }

WgetAbility wgetAbilityFromHelp(const std::string& help)
{
    // GNU wget: "-T,  --timeout=SECONDS"; busybox: "[-T SEC]".
    if (has(help, "-T,") || has(help, "-T ") || has(help, "--timeout"))
        return wgetUsable;
    // A usage text without it ("Usage: wget [-cqS] ..."); the shell's "wget: not
    // found", or nothing, is none.
    if (has(help, "sage: wget") || has(help, "wget ["))
        return wgetNoTimeout;
    return wgetMissing;
}

void eVelmEPGPlugin::checkWget()
{
    const eString output = newFileBeside("/tmp/velmepgwget.txt");
    if (output.empty())
        return;  // the ability stays unknown: nothing is said
    unsigned seconds = 0;
    const CommandEnd::Kind end =
        runCommand(eString(wgetHelpCommand(output)), output, kHelpSizeCap, kHelpTime, seconds);
    std::string help;
    if (FILE* f = end == CommandEnd::finished ? fopen(output.c_str(), "r") : 0) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0 && help.size() < static_cast<size_t>(kHelpSizeCap))
            help.append(buf, n);
        fclose(f);
    }
    unlink(output.c_str());
    if (end != CommandEnd::finished)
        return;
    const WgetAbility ability = wgetAbilityFromHelp(help);
    status_.setWget(ability);
    if (ability == wgetMissing)
        eDebug("[VelmEPG] wget: not found, every download will fail");
    else if (ability == wgetNoTimeout)
        eDebug("[VelmEPG] wget: no -T (network time-out), every download will fail: GNU wget is needed");
    else
        eDebug("[VelmEPG] wget: takes -T");
}
