// "velmfeed keygen": a new Ed25519 key pair for signing the index, in signify's
// format (the secret key unencrypted and readable by its owner alone, as
// "signify -G -n" makes it).
#ifndef TOOLS_PUBLISH_KEYGEN_COMMAND_H
#define TOOLS_PUBLISH_KEYGEN_COMMAND_H

namespace feed {

// argv[0] is "keygen". Exit status 0, 1 (a file could not be written) or 2 (usage).
int keygenCommand(int argc, char** argv, const char* version);

}  // namespace feed

#endif
