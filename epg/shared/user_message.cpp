/*
 * Looks texts up in the velmepg catalogue and shows them in a host message box that has an OK
 * button.
 */
#include <libintl.h>
#include <clocale>

#include "epg/shared/user_message.h"
#include "host/ewidget.h"

const char* velmTranslate(const char* text) { return dcgettext(VELM_TEXT_DOMAIN, text, LC_MESSAGES); }

void velmShowMessage(const char* text, int flags)
{
    eMessageBox box(eString(velmTranslate(text)), eString(velmTranslate("Velmora EPG")), flags, eMessageBox::btOK, 0);
    box.show();
    box.exec();
    box.hide();
}
