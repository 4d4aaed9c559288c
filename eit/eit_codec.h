// Event information tables as broadcast (DVB EIT sections): reading and writing
// whole sections, the event loop entries the EPG cache stores, the host's
// descriptor objects built from them, and the DVB text encodings. The codec's
// parts, by concern:
//   eit/eit_sections.h     section framing, CRC, table ids, event loop entries
//   eit/eit_descriptors.h  short and extended event descriptors, long texts over parts
//   eit/dvb_text.h         DVB character tables, decoding and encoding texts
//
// Everything here takes bytes from the network: every length is checked before
// it is read, multi-byte fields are assembled from single bytes, and bad input
// ends in an error text, never in a read past the buffer.
#ifndef EIT_EIT_CODEC_H
#define EIT_EIT_CODEC_H

#include "eit/dvb_text.h"
#include "eit/eit_descriptors.h"
#include "eit/eit_sections.h"

#endif
