// The plug-in's entry in the host's setup menu and its own setup window.
#include <time.h>

#include "epg/plugin/epg_plugin.h"
#include "epg/status/guide_status_text.h"
#include "epg/plugin/setup_window.h"
#include "epg/shared/user_message.h"
#include "host/econfig.h"
#include "host/estring.h"
#include "host/ewidget.h"
#include "host/setup.h"

namespace {

// The key the check entry below stores its state under; worker.cpp reads the same string to decide
// whether it downloads by itself, so the two must stay equal.
const char* const kAutoDownloadKey = "/velmora/epg/enableAutoDownload";

// The About text is the same in every language.
const char* const kAboutText =
    "Velmora EPG\n"
    "Programme guide downloads and service maps for this receiver.\n"
    "The guide's sources are set in /etc/VelmEPG.xml.";

// An entry's description: its number and the translated text.
eString numberedDescription(int number, const char* description)
{
    // The number comes first and only the description is translated, e.g. numberedDescription(2,
    // "Download epg now") gives "(2) " followed by the translated text.
    return eString().sprintf("(%d) %s", number, velmTranslate(description));
}

// A rule between groups of entries, drawn with the skin's separator image.
void addSeparator(eListBox<eListBoxEntryMenu>* list)
{
    eSkin* skin = eSkin::getActive();
    // Without an active skin the separator is still added, with a null image.
    new eListBoxEntryMenuSeparator(list, skin ? skin->queryImage("listbox.separator") : 0, 0, true);
}

}  // namespace

// Adds one entry to the host's setup menu, numbered after the entries before it; with no window or
// no counter nothing is added and the counter is left as it is.
void eVelmEPGPlugin::setupOpened(eSetupWindow* window, int* entryNumber)
{
    if (!window || !entryNumber)
        return;
    const char* text = velmTranslate("Velmora EPG");
    const char* description = velmTranslate("open Velmora EPG menu");
    // Incremented before formatting, so a counter at 3 gives this entry "(4)" and leaves 4 for
    // whatever is added after it.
    ++*entryNumber;
    eString help;
    help.sprintf("(%d) %s", *entryNumber, description);
    eListBoxEntryMenu* entry = new eListBoxEntryMenu(&window->list, text, help, 0, 0, 0);
    CONNECT(entry->selected, eVelmEPGPlugin::openSetupWindow);
}

void eVelmEPGPlugin::openSetupWindow()
{
    // The focused widget is hidden while the modal window runs and shown again once exec()
    // returns.
    eWidget* focus = currentFocus;
    if (focus)
        focus->hide();
    // The window lives only for this call: exec() blocks until an entry calls accept() or the user
    // leaves it.
    eVelmEPGSetup setup(this);
    setup.show();
    setup.exec();
    setup.hide();
    if (focus)
        focus->show();
}

eVelmEPGSetup::eVelmEPGSetup(eVelmEPGPlugin* plugin)
    : eSetupWindow(velmTranslate("Velmora EPG"), 10, 400), epgPlugin(plugin)
{
    move(ePoint(160, 100));
    eListBox<eListBoxEntryMenu>* entries = &list;

    // Bound to the auto-download key, so the entry itself keeps the stored value; the handler
    // receives the new state.
    eListBoxEntryCheck* autoDownload =
        new eListBoxEntryCheck(entries, velmTranslate("Download epg automatically"), kAutoDownloadKey,
                               numberedDescription(1, "Download epg automatically"));
    CONNECT(autoDownload->selected, eVelmEPGSetup::enableAutoDownload);
    addSeparator(entries);

    eListBoxEntryMenu* now = new eListBoxEntryMenu(entries, velmTranslate("Download epg now"),
                                                   numberedDescription(2, "Download epg now"), 0, 0, 0);
    CONNECT(now->selected, eVelmEPGSetup::downloadEPGNow);
    eListBoxEntryMenu* redownload =
        new eListBoxEntryMenu(entries, velmTranslate("Clear and redownload epg"),
                              numberedDescription(3, "Clear and redownload epg"), 0, 0, 0);
    CONNECT(redownload->selected, eVelmEPGSetup::redownloadEPG);
    addSeparator(entries);

    eListBoxEntryMenu* reload =
        new eListBoxEntryMenu(entries, velmTranslate("Reload configuration file"),
                              numberedDescription(4, "Reload configuration file"), 0, 0, 0);
    CONNECT(reload->selected, eVelmEPGSetup::reloadConfigFile);
    addSeparator(entries);

    eListBoxEntryMenu* about = new eListBoxEntryMenu(entries, velmTranslate("About..."),
                                                     numberedDescription(5, "About Velmora EPG"), 0, 0, 0);
    CONNECT(about->selected, eVelmEPGSetup::showAbout);
    addSeparator(entries);

    eListBoxEntryMenu* status = new eListBoxEntryMenu(entries, velmTranslate("Guide status"),
                                                      numberedDescription(6, "What the last updates did"), 0, 0, 0);
    CONNECT(status->selected, eVelmEPGSetup::showStatus);
}

eVelmEPGSetup::~eVelmEPGSetup() {}

void eVelmEPGSetup::enableAutoDownload(bool enable)
{
    // Flushed first, so the new value is stored before any download starts.
    if (eConfig* config = eConfig::instance)
        config->flush();
    // Switching on starts a download at once; switching off only stores the value.
    if (enable && epgPlugin)
        epgPlugin->downloadEPGNow(false);
}

void eVelmEPGSetup::downloadEPGNow()
{
    if (epgPlugin)
        epgPlugin->downloadEPGNow(true);
    // Closes the window after the request, which ends exec() in openSetupWindow.
    accept();
}

void eVelmEPGSetup::redownloadEPG()
{
    if (epgPlugin)
        epgPlugin->redownloadEPG();
    accept();
}

void eVelmEPGSetup::reloadConfigFile()
{
    if (epgPlugin)
        epgPlugin->reloadConfigFile();
    accept();
}

void eVelmEPGSetup::showAbout() { showBox(kAboutText); }

void eVelmEPGSetup::showStatus()
{
    // With no plug-in, no box is shown.
    if (epgPlugin)
        showBox(epgPlugin->guideStatusText());
}

void eVelmEPGSetup::showBox(const eString& text)
{
    // The window is hidden while the box is up and shown again after the box is closed.
    hide();
    eMessageBox box(text, eString(velmTranslate("Velmora EPG")), velmNoticeFlags, eMessageBox::btOK, 0);
    box.show();
    box.exec();
    box.hide();
    show();
}

// Builds the status text from the group IDs configured now, the stored auto-download setting and
// the current time.
std::string eVelmEPGPlugin::guideStatusText() const
{
    // The groups as configured now; a reload runs on this thread, not beside it.
    const std::list<EPGInfoURLGroup> groups = config.urlGroups();
    std::vector<uint32_t> ids;
    for (std::list<EPGInfoURLGroup>::const_iterator group = groups.begin(); group != groups.end(); ++group)
        ids.push_back(group->groupID);
    // Stays 0, meaning automatic downloads are off, when there is no configuration store.
    int autoDownload = 0;
    if (eConfig* store = eConfig::instance)
        store->getKey(kAutoDownloadKey, autoDownload);
    // The current time goes in as whole seconds.
    return guideStatusMessage(status_.view(), ids, autoDownload != 0, static_cast<int64_t>(time(0)));
}
