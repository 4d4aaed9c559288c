// Texts for the user: translated in the plug-in's text domain and shown in the
// host's modal message boxes.
#ifndef EPG_USER_MESSAGE_H
#define EPG_USER_MESSAGE_H

#include "host/estring.h"

#define VELM_TEXT_DOMAIN "velmepg"
#define VELM_LOCALE_DIR "/var/tuxbox/config/enigma/locale"

enum {
    velmNoticeFlags = 17,  // OK button, information icon
    velmErrorFlags = 129   // OK button, error icon
};

// The text translated in the "velmepg" domain.
const char* velmTranslate(const char* text);

// Shows 'text' (untranslated; it is translated here) in a modal box captioned
// "Velmora EPG" and returns when the user has closed it.
void velmShowMessage(const char* text, int flags);

#endif
