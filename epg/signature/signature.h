// What the rest of the plug-in uses of the signature check, and all it may
// include from this folder: a publisher's key and a signature as signify
// writes them, and the Ed25519 check of a message against the two. SHA-512 and
// the arithmetic of the curve (its field, points and scalars) stay behind it.
// This folder includes nothing of the plug-in.
#ifndef EPG_SIGNATURE_H
#define EPG_SIGNATURE_H

#include "epg/signature/ed25519_verify.h"
#include "epg/signature/signify_text.h"

#endif
