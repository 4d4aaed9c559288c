// revezed: hands one command line to the local daemon on /tmp/velmds.socket
// and waits until the daemon has taken it.
//
//   revezed command [argument ...]
//
// The arguments are joined with single blanks into one line, where a further
// argument that is exactly "@" is sent as "&" (a shell-friendly way to write
// the ampersand). The line goes out in one write, without terminator or
// newline; the daemon's answer (at most 255 bytes of it) is read once and
// dropped. Nothing is printed on success, errors go to standard error, and
// the exit status is 0 in every case so that scripts never stop on it.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include "cmd/join_arguments.h"

namespace {

const char kSocketPath[] = "/tmp/velmds.socket";

// The joined command and its terminating zero byte.
const size_t kCommandSize = 1024;

// Zero-filled before the read; the read leaves the last byte alone.
const size_t kReplySize = 256;

// Reports a failed step the way perror does. The socket, if any, is closed
// first without letting close() disturb the error being reported.
void report_failure(const char* what, int fd)
{
    const int saved = errno;
    if (fd >= 0)
        close(fd);
    errno = saved;
    std::perror(what);
}

int connect_daemon(int fd)
{
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kSocketPath, sizeof addr.sun_path - 1);
    addr.sun_path[sizeof addr.sun_path - 1] = '\0';

    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return 0;
        // A UNIX-domain connect that a signal interrupts while it waits for room
        // in the daemon's backlog has not connected yet, so it can simply be
        // started again.
        if (errno != EINTR)
            return -1;
    }
}

// One write of the whole line. Should a signal cut it short, the rest
// follows, so the daemon never sees half a command.
int send_command(int fd, const char* command, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, command, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        command += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* self = (argc > 0 && argv[0] != 0) ? argv[0] : "revezed";

    if (argc < 2) {
        std::fprintf(stderr, "usage: %s command\n", self);
        return 0;
    }

    // A daemon that has already gone away must show up as "ERROR write", not
    // kill the client with SIGPIPE; the same goes for a closed standard error.
    std::signal(SIGPIPE, SIG_IGN);

    // Settle the line before touching the socket: a command that cannot be
    // sent is refused without bothering the daemon.
    char command[kCommandSize];
    const size_t length = join_arguments(argc, argv, command, sizeof command);
    if (length >= sizeof command) {
        // %lu rather than %zu: C++98 has no size_t length modifier, and a size_t
        // fits into an unsigned long on every receiver and host.
        std::fprintf(stderr, "%s: command too long (%lu bytes, at most %lu); nothing sent\n", self,
                     static_cast<unsigned long>(length), static_cast<unsigned long>(sizeof command - 1));
        return 0;
    }
    if (length == 0) {
        // Nothing would go over the wire, and the daemon would wait for a
        // command while we wait for its answer.
        std::fprintf(stderr, "%s: empty command; nothing sent\n", self);
        return 0;
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        report_failure("ERROR opening socket", -1);
        return 0;
    }

    if (connect_daemon(fd) < 0) {
        report_failure("ERROR connecting", fd);
        return 0;
    }

    if (send_command(fd, command, length) < 0) {
        report_failure("ERROR write", fd);
        return 0;
    }

    // The answer only tells us that the daemon has taken the command; one read
    // is enough, and whatever it brings is dropped. A daemon that just closes
    // the connection (a read of 0 bytes) has taken it as well.
    char reply[kReplySize];
    std::memset(reply, 0, sizeof reply);
    ssize_t n;
    do {
        n = read(fd, reply, sizeof reply - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        report_failure("ERROR read", fd);
        return 0;
    }

    close(fd);
    return 0;
}
