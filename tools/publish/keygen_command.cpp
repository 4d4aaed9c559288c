/*
 * Parses the keygen options, makes one new signify key pair, and writes the secret key and then
 * the public key, each to a file that must not exist yet. writeNew creates a file exclusively,
 * writes it, syncs it and closes it, and removes it again if any of those steps fails. When the
 * public key cannot be written, the secret key file already written is removed as well. Exit
 * status is 0 on success and 1 when a file could not be written or the key could not be made;
 * option errors go through usageError.
 */
#include "tools/publish/keygen_command.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/publish/signify_format.h"
#include "tools/usage_error.h"

namespace feed {
namespace {

const char kUsage[] =
    "Usage: velmfeed keygen -p PUBLIC -s SECRET [-c COMMENT]\n"
    "Makes a new Ed25519 key pair for signing the feed's index, in the format of\n"
    "signify: give --sign-key=SECRET to velmfeed, and PUBLIC to the receivers'\n"
    "URL group. Neither file may exist yet.\n"
    "\n"
    "  -p, --public=FILE     where to write the public key\n"
    "  -s, --secret=FILE     where to write the secret key (mode 0600, unencrypted)\n"
    "  -c, --comment=TEXT    the keys' comment (default: velmfeed)\n"
    "  -h, --help            print this help and exit\n"
    "  -V, --version         print the version and exit\n";

// Every usage error is reported under the name "velmfeed keygen".
int usageError(const std::string& what) { return feed::usageError("velmfeed keygen", what); }

// Writes a new file, never over an existing one; false with a message.
bool writeNew(const std::string& path, const std::string& text, mode_t mode)
{
    // O_EXCL makes creation fail when anything already has the name, and O_NOFOLLOW refuses a
    // symbolic link as the last component, so an existing key is never overwritten; the mode
    // applies only to the file created here.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        fprintf(stderr, "velmfeed keygen: cannot create %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // One write must take the whole text; a partial write counts as failure.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // fsync and close still run after a failed write, so the descriptor is always closed; once ok
    // is false it stays false.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "velmfeed keygen: cannot write %s: %s\n", path.c_str(), strerror(errno));
        // The partly written file is removed, so a retry with the same path is not refused by
        // O_EXCL.
        unlink(path.c_str());
    }
    return ok;
}

}  // namespace

int keygenCommand(int argc, char** argv, const char* version)
{
    static const option longOptions[] = {{"public", required_argument, nullptr, 'p'},
                                         {"secret", required_argument, nullptr, 's'},
                                         {"comment", required_argument, nullptr, 'c'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {nullptr, 0, nullptr, 0}};
    std::string publicPath, secretPath, comment = "velmfeed";
    // opterr 0 stops getopt printing its own messages; optind is reset to 1 so parsing starts
    // after "keygen" even if getopt ran earlier in the process.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading ':' in the option string makes getopt return ':' for a missing value instead
        // of '?', so that case gets its own message.
        const int c = getopt_long(argc, argv, ":p:s:c:hV", longOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'p':
            publicPath = optarg;
            break;
        case 's':
            secretPath = optarg;
            break;
        case 'c':
            comment = optarg;
            break;
        case 'h':
            fputs(kUsage, stdout);
            return 0;
        case 'V':
            printf("velmfeed %s\n", version);
            return 0;
        case ':':
            // argv[optind - 1] is the last word getopt consumed, used to name the option that was
            // given.
            return usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            return usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc)
        return usageError(std::string("unexpected argument '") + argv[optind] + "'");
    if (publicPath.empty() || secretPath.empty())
        return usageError("give both files: -p PUBLIC -s SECRET");
    // The comment goes into a single line of each key file, so newlines are refused.
    if (comment.find('\n') != std::string::npos || comment.size() > 900)
        return usageError("the comment is one line of at most 900 bytes");
    try {
        const velmfeed::SignifySecretKey key = velmfeed::newSignifyKey();
        // The secret key is written first; if it cannot be created, nothing has been written.
        if (!writeNew(secretPath, velmfeed::signifyText(key, comment + " secret key"), 0600))
            return 1;
        if (!writeNew(publicPath, velmfeed::signifyText(key.publicPart(), comment + " public key"), 0644)) {
            // The public key failed after the secret key was written, so the secret key is removed
            // to leave no half pair behind.
            unlink(secretPath.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        // Exceptions from key generation or formatting end the command with status 1.
        fprintf(stderr, "velmfeed keygen: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace feed
