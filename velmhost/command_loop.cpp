/*
 * Reads command lines from a terminal or a script and runs each against the receiver:
 * configuration keys, log and guide queries, waits, shell commands and the setup menu. run() feeds
 * readLine() into execute() until a quit command or the end of the input. While a modal widget is
 * open, runModal() runs the same readLine/execute loop nested inside it and pushes the widget on
 * stack_, so innermost() and executeWindowCommand() act on it first. The constructor registers the
 * loop as the modal driver and the destructor clears that again. quitting_, redraw_ and modalRuns_
 * are shared by all nested loops: quitting_ stops reading, redraw_ redraws after a move, and
 * modalRuns_ redraws after a nested window has closed.
 */
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "velmhost/command_loop.h"
#include "emu/epg_cache_access.h"
#include "velmhost/guide_view.h"
#include "emu/log.h"
#include "emu/plugin_walk.h"
#include "emu/widget_kind.h"
#include "emu/receiver.h"
#include "velmhost/setup_menu_view.h"
#include "host/econfig.h"
#include "host/ewidget.h"
#include "host/setup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace emu {
namespace {

// Splits off at most maxParts-1 whitespace-separated words, then returns all that follows as one
// last part, trimmed on the left only, so its inner and trailing spaces are kept. Example:
// split("config set k a b", 2) gives {"config", "set k a b"}. An all-blank line gives an empty
// vector.
std::vector<std::string> split(const std::string& line, size_t maxParts)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < line.size() && parts.size() + 1 < maxParts) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i == line.size())
            break;
        size_t j = i;
        while (j < line.size() && !isspace(static_cast<unsigned char>(line[j])))
            ++j;
        parts.push_back(line.substr(i, j - i));
        i = j;
    }
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i])))
        ++i;
    if (i < line.size())
        parts.push_back(line.substr(i));
    return parts;
}

// Accepts only a whole decimal string that fits in 32 bits. strtol skips leading whitespace and
// takes a sign, but any character after the digits, as in "12x" or "12 ", rejects the string. On
// failure value is left unchanged.
bool parseInt(const std::string& s, int& value)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtol reports overflow only through errno, so errno is cleared first.
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Wraps s in double quotes and backslash-escapes quotes and backslashes. A newline is written as
// the two characters \n, so any value prints on one line. Example: a"b becomes "a\"b".
std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

}  // namespace

CommandLoop::CommandLoop(Receiver& receiver, FILE* input, FILE* output, bool interactive)
    : receiver_(receiver), in_(input), out_(output), interactive_(interactive)
{
    setModalDriver(this);
}

CommandLoop::~CommandLoop() { setModalDriver(nullptr); }

// In interactive mode a prompt is printed first, and it names the kind of the innermost window.
// The line is returned without its newline or a trailing carriage return. A last line without a
// newline is still returned; the next call then meets EOF with nothing read and returns false.
bool CommandLoop::readLine(std::string& line)
{
    if (quitting_)
        return false;
    if (interactive_) {
        eWidget* top = innermost();
        fputs(!top ? "velmhost> " : emu::asSetupWindow(top) ? "menu> " : "box> ", out_);
        fflush(out_);
    }
    line.clear();
    int c;
    while ((c = fgetc(in_)) != EOF && c != '\n')
        line += static_cast<char>(c);
    if (c == EOF && line.empty()) {
        // From here on every call fails at once, in this loop and in any enclosing modal loop.
        quitting_ = true;
        return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void CommandLoop::run()
{
    std::string line;
    while (readLine(line))
        if (!execute(line))
            break;
    // Set on leaving, so a modal widget opened afterwards, during shutdown, finds readLine()
    // failing at once and is closed with its default.
    quitting_ = true;
}

// A widget that is not a box prints as one line. In interactive mode a setup window prints as
// setupWindowText plus a key hint instead. A box prints as one line in script mode and as a framed
// drawing in interactive mode.
void CommandLoop::drawModal(eWidget& widget)
{
    auto* box = emu::asMessageBox(&widget);
    if (!box) {
        auto* window = emu::asSetupWindow(&widget);
        if (interactive_ && window)
            fprintf(out_, "%s(up/down to move, Enter or a number to choose, back to leave)\n",
                    setupWindowText(*window).c_str());
        else
            fprintf(out_, "[window] %s\n", widget.getText().c_str());
        fflush(out_);
        return;
    }
    if (!interactive_) {
        fprintf(out_, "[box] %s: %s (flags %d)\n", box->getCaption().c_str(), box->getMessage().c_str(),
                box->getFlags());
        fflush(out_);
        return;
    }
    // Lines of the text, widths in terminal columns (translations may hold wide
    // characters).
    std::vector<std::string> lines;
    {
        std::istringstream in(box->getMessage());
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        if (lines.empty())
            lines.push_back("");
    }
    const std::string& caption = box->getCaption();
    // The inner width is the largest of three values: 20 columns, the caption plus 4 (so the title
    // has dashes on both sides), and the widest message line. Example: caption "Error" (5 columns)
    // with lines of 12 and 30 columns gives max(20, 9, 12, 30) = 30.
    size_t width = std::max<size_t>(20, displayWidth(caption) + 4);
    for (const auto& l : lines)
        width = std::max(width, displayWidth(l));
    const std::string title = " " + caption + " ";
    // The top border spans width+2 columns, with the title centred in it. Example: width 30 and
    // title " Error " (7 columns) give left = (32-7)/2 = 12 dashes before the title, and 32-19 =
    // 13 dashes after it.
    const size_t left = (width + 2 - displayWidth(title)) / 2;
    std::string top = std::string(left, '-') + title;
    top += std::string(width + 2 - displayWidth(top), '-');
    std::string out = "+" + top + "+\n";
    for (const auto& l : lines)
        out += "| " + l + std::string(width - displayWidth(l), ' ') + " |\n";
    const char* icon = (box->getFlags() & eMessageBox::iconError) ? "(!)" : "(i)";
    // The button row holds 3 columns of icon, 6 columns of "[ OK ]" and spaces between them, so it
    // fills the same width. Because width is at least 20, the count of spaces is at least 11.
    out += "| " + std::string(icon) + std::string(width - 3 - 6, ' ') + "[ OK ] |\n";
    out += "+" + std::string(width + 2, '-') + "+\n(press Enter to close)\n";
    fputs(out.c_str(), out_);
    fflush(out_);
}

// Runs one modal widget until it stops modal-running, reading lines in its own nested loop. Each
// line goes through execute(), so every ordinary command still works while the widget is open. A
// command may open a further modal window, which recurses into this method and stacks above this
// one.
void CommandLoop::runModal(eWidget& widget)
{
    stack_.push_back(&widget);
    // Counts every run begun, so the loop below can tell that a nested run happened during one
    // command.
    ++modalRuns_;
    // The window being run has the focus; the one before gets it back after.
    eWidget* focus = currentFocus;
    currentFocus = &widget;
    auto* window = emu::asSetupWindow(&widget);
    drawModal(widget);
    std::string line;
    while (widget.isModalRunning()) {
        if (!readLine(line)) {
            // The input has ended: answer with the default so that start-up and
            // shutdown can finish.
            auto* box = emu::asMessageBox(&widget);
            widget.close(box ? box->getDefault() : -1);
            break;
        }
        if (interactive_ && line.empty()) {
            // Enter alone closes a box, or chooses the entry under the cursor.
            if (auto* box = emu::asMessageBox(&widget)) {
                widget.close(box->getDefault());
                break;
            }
            // Enter alone in a setup window becomes the enter command, which chooses the entry
            // under the cursor.
            if (window)
                line = "enter";
        }
        // Cleared before each command, so afterwards it shows only what this command changed.
        redraw_ = false;
        const unsigned long runsBefore = modalRuns_;
        // A quit closes the widget with its default (-1 for a non-box) and sets quitting_, so each
        // enclosing modal loop and run() stop reading too.
        if (!execute(line)) {
            quitting_ = true;
            auto* box = emu::asMessageBox(&widget);
            widget.close(box ? box->getDefault() : -1);
        }
        // Redrawn after a move, and when a window opened from here has closed.
        if (interactive_ && (redraw_ || modalRuns_ != runsBefore) && window && widget.isModalRunning() && !quitting_)
            drawModal(widget);
    }
    // Focus goes back to the previous widget only if nothing else took it in the meantime.
    if (currentFocus == &widget)
        currentFocus = focus;
    // The pop matches the push above on every path out of the loop, including when the input has
    // ended.
    stack_.pop_back();
    if (window) {
        fprintf(out_, "[window closed] %s\n", widget.getText().c_str());
        fflush(out_);
    }
}

// select, up, down, enter and back are taken in any state. exit and a bare number are taken only
// while the innermost window is a setup window; otherwise exit falls through to quit in execute().
// Returns true whenever the command was one of these, even when it only printed a usage line or an
// error.
bool CommandLoop::executeWindowCommand(const std::string& cmd, const std::string& rest)
{
    eWidget* top = innermost();
    auto* window = emu::asSetupWindow(top);
    int number = 0;
    const bool bareNumber = parseInt(cmd, number) && rest.empty();
    if (cmd != "select" && cmd != "up" && cmd != "down" && cmd != "enter" && cmd != "back" &&
        !(cmd == "exit" && window) && !(bareNumber && window))
        return false;
    if (cmd == "back" && top && !window) {
        // A box open on top: back closes it as its default answer does.
        auto* box = emu::asMessageBox(top);
        top->close(box ? box->getDefault() : 0);
        return true;
    }
    // Also reached with nothing open at all, so a window command then prints a hint instead of
    // being reported as unknown.
    if (!window) {
        fputs(top ? "a message box is open: close it first (ok)\n" : "no setup window is open (menu opens one)\n",
              out_);
        return true;
    }
    std::string error;
    if (cmd == "back" || cmd == "exit") {
        window->reject();
    } else if (cmd == "up" || cmd == "down") {
        moveCursor(*window, cmd == "up" ? -1 : 1);
        // Tells runModal() to draw the window again after this command.
        redraw_ = true;
    } else if (cmd == "enter") {
        redraw_ = true;
        if (!selectCurrent(*window, &error))
            fprintf(out_, "%s\n", error.c_str());
    } else {
        // A bare number was already parsed into number; select needs its number in rest. Example:
        // "3" and "select 3" both choose entry 3.
        if (!bareNumber && !parseInt(rest, number)) {
            fputs("usage: select N (N: an entry's number)\n", out_);
            return true;
        }
        redraw_ = true;
        if (!selectEntry(*window, number, &error))
            fprintf(out_, "%s\n", error.c_str());
    }
    return true;
}

void CommandLoop::printHelp()
{
    fputs("commands:\n"
          "  help                      this list\n"
          "  quit                      shut the receiver down\n"
          "  power-cut                 stop the receiver at once: nothing is unloaded or saved\n"
          "  config get KEY            show a configuration key\n"
          "  config set KEY VALUE      set a key (a number sets an integer key)\n"
          "  config setstr KEY TEXT    set a string key\n"
          "  config del KEY            remove a key\n"
          "  config flush              save the configuration store\n"
          "  ok | close | answer N     close the open box (with its default, or N)\n"
          "  menu                      open the receiver's setup menu\n"
          "  select N | N              in a setup window: choose entry number N\n"
          "  up | down | enter         in a setup window: move the cursor, choose its entry\n"
          "  back | exit               leave the setup window (back also closes a box)\n"
          "  show                      draw the innermost open window or box\n"
          "  windows                   the open windows, innermost last\n"
          "  boxes                     every message box shown so far\n"
          "  log [N]                   the log (its last N lines; the last 10000 within 2 MiB are kept)\n"
          "  wait-log [Nx] TEXT [SECONDS]  wait until N log lines (default 1) contain TEXT\n"
          "                            (real seconds, default 30)\n"
          "  wait-guide EVENTS [SECONDS]  wait until the EPG cache holds EVENTS events\n"
          "                            (real seconds, default 30)\n"
          "  sleep SECONDS             wait (receiver time)\n"
          "  plugins                   loaded libraries and registered plug-ins\n"
          "  guide                     every service with its event now and next\n"
          "  schedule ONID TSID SID    one service's events (numbers decimal or 0x hex)\n"
          "  echo TEXT                 print TEXT\n"
          "  sh COMMAND                run a shell command in the receiver (an owner's telnet session)\n",
          out_);
}

// Blank lines and lines whose first non-blank character is # are skipped. Otherwise the first word
// picks the command and the rest of the line, inner spaces kept, is its argument. Window commands
// are tried first so that exit and bare numbers reach an open setup window. Returns false only for
// quit, or for exit outside a setup window. Every other line, including unknown or malformed ones,
// returns true so that a script keeps running.
bool CommandLoop::execute(const std::string& rawLine)
{
    std::string line = rawLine;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#')
        return true;
    // The blank-line check above guarantees that words[0] exists.
    auto words = split(line, 2);
    const std::string& cmd = words[0];
    const std::string rest = words.size() > 1 ? words[1] : "";
    // May be null; the config command then prints only its usage.
    eConfig* config = eConfig::instance;

    if (executeWindowCommand(cmd, rest)) {
    } else if (cmd == "quit" || cmd == "exit") {
        return false;
    } else if (cmd == "power-cut") {
        // As when the receiver loses its power: the plug-ins run no shutdown and
        // save nothing more; what they wrote so far is all the next start finds.
        fputs("power cut\n", out_);
        fflush(out_);
        // SIGKILL cannot be caught, so no handler or destructor runs and the process ends here.
        raise(SIGKILL);
    } else if (cmd == "help") {
        printHelp();
    } else if (cmd == "echo") {
        fprintf(out_, "%s\n", rest.c_str());
    } else if (cmd == "sh") {
        // What an owner does in a telnet session on the box: edit a file,
        // empty a folder. It runs inside the receiver root.
        fflush(out_);
        FILE* shell = popen(rest.c_str(), "r");
        if (!shell) {
            fprintf(out_, "sh: %s\n", strerror(errno));
        } else {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, shell)) > 0)
                fwrite(buf, 1, n, out_);
            // A non-zero status is shown as the exit code, or as -1 when the command did not exit
            // normally.
            const int status = pclose(shell);
            if (status != 0)
                fprintf(out_, "sh: exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
    } else if (cmd == "config") {
        // A limit of 3 keeps a string value with spaces whole. Example: "setstr name My Box" gives
        // {"setstr", "name", "My Box"}.
        auto args = split(rest, 3);
        if (args.empty() || !config) {
            fputs("usage: config get|set|setstr|del|flush ...\n", out_);
        } else if (args[0] == "get" && args.size() >= 2) {
            int i = 0;
            char* s = nullptr;
            // The key is tried as an integer first and then as a string. The string handed back is
            // released with free once it is printed.
            if (config->getKey(args[1].c_str(), i) == 0)
                fprintf(out_, "%s = %d\n", args[1].c_str(), i);
            else if (config->getKey(args[1].c_str(), s) == 0) {
                fprintf(out_, "%s = %s\n", args[1].c_str(), quoted(s).c_str());
                free(s);
            } else
                fprintf(out_, "%s is not set\n", args[1].c_str());
        } else if ((args[0] == "set" || args[0] == "setstr") && args.size() >= 2) {
            std::string value = args.size() > 2 ? args[2] : "";
            int i = 0;
            // set stores an integer only when the whole value parses. Otherwise it stores the
            // text, as setstr does. A missing value stores an empty string.
            if (args[0] == "set" && parseInt(value, i))
                config->setKey(args[1].c_str(), i);
            else
                config->setKey(args[1].c_str(), value.c_str());
            fprintf(out_, "ok\n");
        } else if (args[0] == "del" && args.size() >= 2) {
            config->delKey(args[1].c_str());
            fprintf(out_, "ok\n");
        } else if (args[0] == "flush") {
            config->flush();
            fprintf(out_, "ok\n");
        } else {
            fputs("usage: config get|set|setstr|del|flush ...\n", out_);
        }
    } else if (cmd == "ok" || cmd == "close" || cmd == "answer") {
        eWidget* top = innermost();
        if (!top) {
            fputs("no box is open\n", out_);
        } else {
            auto* box = emu::asMessageBox(top);
            // The answer defaults to the box's default, or to 0 when the widget is not a box.
            // answer replaces it with N, and a bad N leaves the widget open.
            int answer = box ? box->getDefault() : 0;
            if (cmd == "answer" && !parseInt(rest, answer)) {
                fputs("usage: answer N\n", out_);
                return true;
            }
            top->close(answer);
        }
    } else if (cmd == "menu") {
        // The menu opens only when nothing is open, so it never stacks over a box or another
        // window.
        if (eWidget* top = innermost())
            fprintf(out_, "\"%s\" is open: close it first\n", top->getText().c_str());
        else
            openHostSetupMenu();
    } else if (cmd == "show") {
        eWidget* top = innermost();
        if (!top) {
            fputs("no window is open\n", out_);
        } else if (auto* window = emu::asSetupWindow(top)) {
            fputs(setupWindowText(*window).c_str(), out_);
        } else if (auto* box = emu::asMessageBox(top)) {
            fprintf(out_, "[box] %s: %s (flags %d)\n", box->getCaption().c_str(), box->getMessage().c_str(),
                    box->getFlags());
        } else {
            fprintf(out_, "[window] %s\n", top->getText().c_str());
        }
    } else if (cmd == "windows") {
        for (eWidget* w : stack_)
            fprintf(out_, "%s \"%s\"%s%s\n", emu::asMessageBox(w) ? "box" : "window", w->getText().c_str(),
                    w->isVisible() ? "" : " (hidden)", w == currentFocus ? " (focus)" : "");
        fprintf(out_, "%zu windows open\n", stack_.size());
    } else if (cmd == "boxes") {
        auto boxes = shownBoxes();
        for (size_t i = 0; i < boxes.size(); ++i)
            fprintf(out_, "box %zu: flags=%d default=%d timeout=%d caption=%s text=%s\n", i + 1, boxes[i].flags,
                    boxes[i].defaultButton, boxes[i].timeout, quoted(boxes[i].caption).c_str(),
                    quoted(boxes[i].text).c_str());
        fprintf(out_, "%zu boxes shown\n", boxes.size());
    } else if (cmd == "log") {
        int n = -1;
        // With no argument kLogKeptLines lines are shown. A negative or non-numeric N prints the
        // usage line.
        if (!rest.empty() && (!parseInt(rest, n) || n < 0)) {
            fputs("usage: log [N]\n", out_);
            return true;
        }
        fputs(logTailText(n < 0 ? kLogKeptLines : static_cast<size_t>(n)).c_str(), out_);
    } else if (cmd == "wait-log") {
        // A first word made of a number followed by x is the count, and a last word that parses as
        // a number is the time-out. Example: "3x tuner locked 60" waits for 3 lines containing
        // "tuner locked" for up to 60 s. Plain "tuner locked" waits for 1 line for up to 30 s.
        std::string needle = rest;
        int seconds = 30, count = 1;
        // "wait-log [Nx] TEXT [SECONDS]": N lines (default 1), a trailing number is the time-out.
        size_t sp = needle.find(' ');
        if (sp != std::string::npos && sp > 1 && needle[sp - 1] == 'x' && parseInt(needle.substr(0, sp - 1), count))
            needle = needle.substr(sp + 1);
        else
            count = 1;
        sp = needle.find_last_of(' ');
        if (sp != std::string::npos && parseInt(needle.substr(sp + 1), seconds))
            needle = needle.substr(0, sp);
        else
            seconds = 30;
        if (needle.empty() || count < 1) {
            fputs("usage: wait-log [Nx] TEXT [SECONDS]\n", out_);
            return true;
        }
        const LogMatches seen = waitForLogMatches(needle, static_cast<size_t>(count),
                                                  static_cast<int>(std::min(std::max(seconds, 0), INT32_MAX / 1000) * 1000));
        if (seen.found)
            fprintf(out_, "found: %s\n", needle.c_str());
        else if (seen.uncounted > 0)
            fprintf(out_, "timeout: %s (%zu lines seen; %zu earlier lines were dropped before this text was first waited for)\n",
                    needle.c_str(), seen.matches, seen.uncounted);
        else
            fprintf(out_, "timeout: %s\n", needle.c_str());
    } else if (cmd == "wait-guide") {
        // "wait-guide EVENTS [SECONDS]": however the feed splits the guide into
        // files, the guide is complete when the cache holds all its events.
        const auto args = split(rest, 3);
        int events = 0, seconds = 30;
        if (args.empty() || args.size() > 2 || !parseInt(args[0], events) || events < 0 ||
            (args.size() == 2 && (!parseInt(args[1], seconds) || seconds < 0))) {
            fputs("usage: wait-guide EVENTS [SECONDS]\n", out_);
            return true;
        }
        eEPGCache* cache = eEPGCache::getInstance();
        // With no cache the count stays 0, so only a target of 0 events can succeed.
        const auto eventsHeld = [cache] { return cache ? eEPGCacheAccess::eventCount(*cache) : 0; };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        size_t held;
        // Polls every 100 ms against a steady clock. held is read in the loop condition, so the
        // reading that ended the loop is the one reported.
        while ((held = eventsHeld()) < static_cast<size_t>(events) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (held >= static_cast<size_t>(events))
            fprintf(out_, "found: %zu events\n", held);
        else
            fprintf(out_, "timeout: %zu of %d events\n", held, events);
    } else if (cmd == "sleep") {
        int seconds = 0;
        if (!parseInt(rest, seconds) || seconds < 0) {
            fputs("usage: sleep SECONDS\n", out_);
            return true;
        }
        // ::sleep returns the seconds still left when a signal interrupts it, so the loop sleeps
        // out the rest.
        unsigned left = static_cast<unsigned>(seconds);
        while (left > 0)
            left = ::sleep(left);
    } else if (cmd == "guide") {
        fputs(guideText().c_str(), out_);
    } else if (cmd == "schedule") {
        auto ids = split(rest, 4);
        // Each id is parsed with base 0, so decimal, 0x hex and leading-0 octal are all accepted.
        // Each must lie in 0..0xFFFF with nothing after it, and a fourth word fails the size
        // check. Example: "1 0x3f 010" gives 1, 63 and 8.
        long v[3] = {-1, -1, -1};
        bool ok = ids.size() == 3;
        for (size_t i = 0; ok && i < 3; ++i) {
            char* end = nullptr;
            v[i] = strtol(ids[i].c_str(), &end, 0);
            ok = *end == '\0' && v[i] >= 0 && v[i] <= 0xFFFF;
        }
        if (!ok)
            fputs("usage: schedule ONID TSID SID\n", out_);
        else
            fputs(scheduleText(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2])).c_str(), out_);
    } else if (cmd == "plugins") {
        for (const auto& lib : receiver_.libraries())
            fprintf(out_, "library %s\n", lib.c_str());
        for (const auto& p : eVelmPluginWalk::list())
            fprintf(out_, "plug-in %s (capabilities %d)\n", p.name.c_str(), p.caps);
    } else {
        fprintf(out_, "unknown command: %s (try help)\n", cmd.c_str());
    }
    fflush(out_);
    return true;
}

}  // namespace emu
