#include "swapper/swapper_plugin.h"

#include <libintl.h>

#include <clocale>

#include "host/econfig.h"

namespace {

const char* qvrTranslate(const char* text) { return dcgettext(QVR_TEXT_DOMAIN, text, LC_MESSAGES); }

}  // namespace

eQVREPGSwapperPlugin::eQVREPGSwapperPlugin()
{
    bindtextdomain(QVR_TEXT_DOMAIN, QVR_LOCALE_DIR);
    bind_textdomain_codeset(QVR_TEXT_DOMAIN, "UTF8");
}

eQVREPGSwapperPlugin::~eQVREPGSwapperPlugin() {}

eString eQVREPGSwapperPlugin::GetPluginName() { return "QVR EPG Swapper"; }

int eQVREPGSwapperPlugin::GetPluginCap() { return VELM_CAP_MENU_INJECTION | VELM_CAP_EIT_EVENT_DECORATE; }

void* eQVREPGSwapperPlugin::GetInterface(unsigned bit)
{
    if (bit & VELM_CAP_EIT_EVENT_DECORATE)
        return static_cast<eVelmEITEventDecoratePlugin*>(this);
    if (bit & VELM_CAP_MENU_INJECTION)
        return static_cast<eVelmMenuInjectionPlugin*>(this);
    return 0;
}

void eQVREPGSwapperPlugin::onInitEITEvent(EITEvent* event, int origin)
{
    // Called for every event the host builds: other providers' events cost this
    // one comparison.
    if ((origin & 0xFFFF) != QVR_ORIGINAL_NETWORK_ID)
        return;
    int swap = 0;
    if (eConfig* config = eConfig::instance)
        config->getKey(QVR_SWAP_KEY, swap);
    if (!swap || !event)
        return;

    ShortEventDescriptor* shortEvent = 0;
    ExtendedEventDescriptor* extendedEvent = 0;
    // The tag says the class (the host makes every 0x4D descriptor a short event
    // descriptor and every 0x4E an extended one): the casts need no type
    // information of the host's.
    for (std::list<Descriptor*>::const_iterator it = event->descriptor.begin(); it != event->descriptor.end(); ++it) {
        Descriptor* d = *it;
        if (!d)
            continue;
        if (d->Tag() == DESCR_SHORT_EVENT)
            shortEvent = static_cast<ShortEventDescriptor*>(d);
        else if (d->Tag() == DESCR_EXTENDED_EVENT)
            extendedEvent = static_cast<ExtendedEventDescriptor*>(d);
    }
    if (!shortEvent || !extendedEvent)
        return;
    eString name = shortEvent->event_name;
    shortEvent->event_name = extendedEvent->text;
    extendedEvent->text = name;
}

void eQVREPGSwapperPlugin::injectMenu(eSetupWindow* window, int& entryNumber)
{
    if (!window)
        return;
    const char* text = qvrTranslate(" Swap ENG/CHS epg for QVR");
    const char* description = qvrTranslate("Swap ENG/CHS epg for QVR");
    ++entryNumber;
    eString help;
    help.sprintf("(%d) %s", entryNumber, description);
    eListBoxEntryCheck* check = new eListBoxEntryCheck(&window->list, text, QVR_SWAP_KEY, help);
    CONNECT(check->selected, eQVREPGSwapperPlugin::flushConfig);
}

void eQVREPGSwapperPlugin::flushConfig(bool)
{
    if (eConfig* config = eConfig::instance)
        config->flush();
}

void test_init() { eVelmPluginManager::getInstance()->registerPlugin(&plugin); }

void test_fini() { eVelmPluginManager::getInstance()->unregisterPlugin(&plugin); }

// Load and unload. Objects of this file are made in the order they are defined
// and destroyed in reverse: the plug-in object is made, then registered; at
// unload it is destroyed, then unregistered (the manager calls nothing on it
// then).
namespace {
struct UnregisterAtUnload {
    UnregisterAtUnload() {}
    ~UnregisterAtUnload() { test_fini(); }
} unregisterAtUnload;
}  // namespace

eQVREPGSwapperPlugin plugin;

namespace {
struct RegisterAtLoad {
    RegisterAtLoad() { test_init(); }
} registerAtLoad;
}  // namespace
