#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "velmhost/kept_folders.h"
#include "velmhost/receiver_root.h"

extern char** environ;

namespace emu {
namespace {

const char* const kMarker = "VELM_PRIVATE_NAMESPACE";

// The child below runs only raw system calls: it is a copy of a process that
// may have other threads (a sanitizer's, for one), whose locks it must not touch.
bool rawWriteFile(const char* path, const char* text)
{
    long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t len = strlen(text);
    bool ok = syscall(SYS_write, fd, text, len) == static_cast<long>(len);
    syscall(SYS_close, fd);
    return ok;
}

std::string reason(const char* what)
{
    return std::string(what) + ": " + strerror(errno);
}

pid_t child = -1;
void forward(int sig)
{
    if (child > 0)
        ::kill(child, sig);
}

// This system's own files in /etc. The machine's copies are hidden in a root
// that has none of its own; /var, which holds the other copy the plug-in reads,
// is the root's alone anyway.
const char* const kOwnEtcFiles[] = {"VelmEPG.xml"};

// A folder opened for its path only, closed when it goes.
struct PathFd {
    explicit PathFd(std::string p) : path(std::move(p)), fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~PathFd()
    {
        if (fd >= 0)
            close(fd);
    }
    PathFd(const PathFd&) = delete;
    PathFd& operator=(const PathFd&) = delete;
    std::string procPath() const { return "/proc/self/fd/" + std::to_string(fd); }
    std::string path;
    int fd;
};

// Hides the machine's copies of this system's files in the /etc overlay whose
// upper layer is 'upperFd': removing a file of the lower layer through the
// overlay leaves a whiteout in the upper one, which keeps it hidden in every later
// mount of the root. A file the root has itself (or a whiteout) is left alone.
bool hideMachineCopies(int upperFd, std::string* error)
{
    for (const char* name : kOwnEtcFiles) {
        struct stat st;
        if (fstatat(upperFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const std::string path = std::string("/etc/") + name;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (unlink(path.c_str()) != 0) {
            *error = reason(("cannot hide the machine's " + path).c_str());
            return false;
        }
    }
    return true;
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char* cwd = getcwd(nullptr, 0);
    std::string result = std::string(cwd ? cwd : "") + "/" + path;
    free(cwd);
    return result;
}

bool makeDir(const std::string& path, mode_t mode, std::string* error)
{
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        *error = reason(("cannot create " + path).c_str());
        return false;
    }
    return true;
}

// Maps every user and group id of the child's new namespace to itself; false
// when this process may not (it is not root, or itself in a namespace that
// maps fewer ids).
bool writeIdentityMaps(pid_t pid)
{
    for (const char* map : {"uid_map", "gid_map"}) {
        const std::string path = "/proc/" + std::to_string(pid) + "/" + map;
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const char text[] = "0 0 4294967295";
        const bool written = write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
        close(fd);
        if (!written)
            return false;
    }
    return true;
}

}  // namespace

bool insidePrivateNamespace()
{
    const char* v = getenv(kMarker);
    return v && strcmp(v, "1") == 0;
}

bool enterPrivateNamespace(char** argv, std::string* error)
{
    if (insidePrivateNamespace())
        return true;
    // The namespace is made in a child, which is single-threaded whatever runs in
    // this process (a sanitizer's helper thread, for one), and the program is run
    // again there so that it starts cleanly inside.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = reason("pipe");
        return false;
    }
    const std::string uidMap = "0 " + std::to_string(geteuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(getegid()) + " 1";
    const std::string marker = std::string(kMarker) + "=1";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, kMarker, strlen(kMarker)) != 0 || (*e)[strlen(kMarker)] != '=')
            env.push_back(*e);
    env.push_back(const_cast<char*>(marker.c_str()));
    env.push_back(nullptr);
    // Run by root, the namespace maps every user to itself, so that root inside
    // keeps its powers over files of every owner (a file that shows another
    // owner, as on an export that squashes root, is still root's to replace)
    // and tests can give files other owners. Only the parent, outside, may
    // write such a map; the child waits for its word: 'F', the full map is
    // written, or 'S', it maps its own user alone.
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        *error = reason("pipe");
        close(report[0]);
        close(report[1]);
        return false;
    }
    child = static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWUSER | CLONE_NEWNS | SIGCHLD, nullptr, nullptr, nullptr, 0));
    if (child < 0) {
        *error = reason("cannot create a private user and mount namespace");
        close(report[0]);
        close(report[1]);
        close(go[0]);
        close(go[1]);
        return false;
    }
    if (child == 0) {
        const char* failure = nullptr;
        char word = 0;
        while (syscall(SYS_read, go[0], &word, 1) < 0 && errno == EINTR) {
        }
        if (word == 'F') {
            if (syscall(SYS_setresgid, 0, 0, 0) != 0 || syscall(SYS_setresuid, 0, 0, 0) != 0)
                failure = "cannot become root inside the namespace";
        } else if (!rawWriteFile("/proc/self/setgroups", "deny")) {
            failure = "cannot write /proc/self/setgroups";
        } else if (!rawWriteFile("/proc/self/uid_map", uidMap.c_str())) {
            failure = "cannot write /proc/self/uid_map";
        } else if (!rawWriteFile("/proc/self/gid_map", gidMap.c_str())) {
            failure = "cannot write /proc/self/gid_map";
        }
        if (!failure && syscall(SYS_mount, nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            failure = "cannot make the mounts private";
        if (!failure) {
            syscall(SYS_execve, "/proc/self/exe", argv, env.data());
            failure = "cannot run the program again inside the namespace";
        }
        syscall(SYS_write, report[1], failure, strlen(failure));
        syscall(SYS_exit_group, 126);
    }
    close(report[1]);
    close(go[0]);
    const char word = geteuid() == 0 && writeIdentityMaps(child) ? 'F' : 'S';
    while (write(go[1], &word, 1) < 0 && errno == EINTR) {
    }
    close(go[1]);
    std::string failure;
    char buf[512];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        failure.append(buf, static_cast<size_t>(n));
    }
    close(report[0]);
    signal(SIGINT, forward);
    signal(SIGTERM, forward);
    signal(SIGHUP, forward);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!failure.empty()) {
        *error = failure;
        return false;
    }
    if (WIFEXITED(status))
        _exit(WEXITSTATUS(status));
    _exit(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

bool mountReceiverRoot(const std::string& dir, const std::vector<std::string>& keep, std::string* error)
{
    // Below /etc the overlay's layers would overlap. Looked at before anything is
    // created, then again once symbolic links are resolved.
    const std::string etcMessage = "the receiver root must not lie below /etc, which it overlays: ";
    if (pathWithin(absolutePath(dir), "/etc")) {
        *error = etcMessage + dir;
        return false;
    }
    if (!makeDir(dir, 0755, error))
        return false;
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) {
        *error = reason(("cannot resolve " + dir).c_str());
        return false;
    }
    std::string root = real;
    free(real);
    if (pathWithin(root, "/etc")) {
        *error = etcMessage + root;
        return false;
    }
    if (!makeDir(root + "/etc", 0755, error) || !makeDir(root + "/var", 0755, error) ||
        !makeDir(root + "/tmp", 01777, error) || !makeDir(root + "/.overlay", 0700, error) ||
        !makeDir(root + "/.overlay/etc", 0700, error))
        return false;
    chmod((root + "/tmp").c_str(), 01777);

    // Everything is opened before the first mount: once /var or /tmp is mounted
    // over, a root or a kept folder below them is no longer reachable by its path.
    PathFd upper(root + "/etc"), work(root + "/.overlay/etc"), var(root + "/var"), tmp(root + "/tmp");
    for (const PathFd* f : {&upper, &work, &var, &tmp})
        if (f->fd < 0) {
            *error = reason(("cannot open " + f->path).c_str());
            return false;
        }
    KeptFolders kept;
    if (!kept.open(keep, {"/etc", "/var", "/tmp"}, error))
        return false;

    // The layers are named through the descriptors: the path of the root may hold
    // the ',' or ':' that separate the overlay's options.
    std::string options = "lowerdir=/etc,upperdir=" + upper.procPath() + ",workdir=" + work.procPath();
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        *error = reason("cannot overlay /etc");
        return false;
    }
    std::vector<const char*> mounted = {"/etc"};
    auto undo = [&mounted] {
        for (auto m = mounted.rbegin(); m != mounted.rend(); ++m)
            umount2(*m, MNT_DETACH);
        return false;
    };
    if (!hideMachineCopies(upper.fd, error))
        return undo();
    if (mount(var.procPath().c_str(), "/var", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        *error = reason("cannot mount the receiver's /var");
        return undo();
    }
    mounted.push_back("/var");
    if (mount(tmp.procPath().c_str(), "/tmp", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        *error = reason("cannot mount the receiver's /tmp");
        return undo();
    }
    mounted.push_back("/tmp");
    if (!kept.mountBack(error))
        return undo();
    return true;
}

bool unmountReceiverRoot(std::string* error)
{
    bool ok = true;
    for (const char* m : {"/tmp", "/var", "/etc"})
        if (umount2(m, MNT_DETACH) != 0) {
            *error = reason((std::string("cannot unmount ") + m).c_str());
            ok = false;
        }
    return ok;
}

}  // namespace emu
