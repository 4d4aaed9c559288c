/*
 * Builds the host's setup window and lets a terminal user or script work it. The host adds its six
 * entries, each with a help text starting "(n)". The setup hook and the menu-injection plug-ins
 * then continue the same running counter. Entries are found again by reading that "(n)" prefix
 * back out of the help text. Cursor moves and choices skip entries that cannot be selected. The
 * text view pads columns by terminal width rather than byte count, so wide characters still line
 * up.
 */
#include "velmhost/setup_menu_view.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

#include "emu/plugin_walk.h"
#include "host/estring.h"
#include "host/setup.h"
#include "host/velm_plugin.h"

namespace emu {
namespace {

// The host's own entries. The emulated receiver has nothing behind them, but
// they stand where a receiver has them, so that the counter reaches the
// plug-ins at a realistic value.
struct HostEntry {
    const char* text;
    const char* description;
};
// Sized by kHostSetupEntries, so an extra initializer fails to compile; openHostSetupMenu counts
// these entries to get the counter it hands on.
const HostEntry kHostEntries[kHostSetupEntries] = {
    {"Language", "select the language of the menus"},
    {"Time and date", "set the time zone and the clock"},
    {"Video", "picture format and video output"},
    {"Audio", "sound output and audio language"},
    {"Parental lock", "lock services with a PIN"},
    {"Service search", "search satellites and transponders for services"},
};

// Choosing a host entry only logs that nothing lies behind it, then runs the base entry's own
// select behaviour.
class HostSetupEntry : public eListBoxEntryMenu {
public:
    using eListBoxEntryMenu::eListBoxEntryMenu;
    void select() override
    {
        eDebug("[host] setup: \"%s\" has nothing to set in the emulated receiver", text_.c_str());
        eListBoxEntryMenu::select();
    }
};

// Next UTF-8 code point at 'i' (advanced); a bad byte counts as one character.
unsigned nextCodePoint(const std::string& s, size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the count of continuation bytes: 0xC3 has top bits 110, so one follows;
    // 0xE2 has 1110, so two. A stray continuation byte such as 0x80 gives -1.
    int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the string is counted as its lead byte alone.
    if (more < 0 || i + static_cast<size_t>(more) >= s.size()) {
        ++i;
        return c;
    }
    // Keeps the lead byte's payload bits: "é" is C3 A9, (0xC3 & 0x1F) << 6 | (0xA9 & 0x3F) = 0xE9.
    unsigned cp = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
        const unsigned char n = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        // Only the lead byte is consumed, so the offending byte is read again as the start of the
        // next character.
        if ((n & 0xC0) != 0x80) {
            ++i;
            return c;
        }
        cp = (cp << 6) | (n & 0x3F);
    }
    i += static_cast<size_t>(more) + 1;
    return cp;
}

std::string padTo(const std::string& s, size_t width)
{
    size_t w = displayWidth(s);
    // Text already at or over the width is returned whole, never cut.
    return w >= width ? s : s + std::string(width - w, ' ');
}

}  // namespace

size_t displayWidth(const std::string& utf8)
{
    size_t width = 0;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned cp = nextCodePoint(utf8, i);
        // Contributes no column, so "e" followed by a combining accent is width 1.
        if ((cp >= 0x300 && cp <= 0x36F) || cp == 0x200B)
            continue;  // combining marks, zero-width space
        // East Asian wide and fullwidth ranges take two columns: "日本" is two code points and width
        // 4.
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

void openHostSetupMenu()
{
    eSetupWindow window("Setup", 10, 400);
    window.move(ePoint(100, 80));
    auto* list = &window.list;
    // After the host entries this is 6; the hook gets its address so that subscribers can advance
    // it before the plug-ins see it.
    int counter = 0;
    for (const HostEntry& e : kHostEntries) {
        ++counter;
        new HostSetupEntry(list, e.text, eString().sprintf("(%d) %s", counter, e.description));
    }
    eDebug("[host] setup: %d entries of the receiver's own, the plug-ins continue the count from %d", counter,
           counter);
    eSetupWindow::setupHook.emit(&window, &counter);
    eVelmPluginWalk::forEachOf<eVelmMenuInjectionPlugin>(
        VELM_CAP_MENU_INJECTION, [&](eVelmMenuInjectionPlugin* p) { p->injectMenu(&window, counter); });
    eDebug("[host] setup: %d entries in the list, the counter ends at %d", list->count(), counter);

    // The saved focus is restored only if the focus is still on the window when exec returns, so a
    // focus moved elsewhere meanwhile is kept.
    eWidget* focus = currentFocus;
    currentFocus = &window;
    window.show();
    window.exec();
    window.hide();
    if (currentFocus == &window)
        currentFocus = focus;
}

int entryNumber(const eListBoxEntry& entry)
{
    const eString& help = entry.getHelpText();
    // "(n)" needs at least three characters.
    if (help.size() < 3 || help[0] != '(')
        return 0;
    long n = 0;
    size_t i = 1;
    for (; i < help.size() && isdigit(static_cast<unsigned char>(help[i])); ++i) {
        n = n * 10 + (help[i] - '0');
        // A number with more digits than an int holds yields 0, the same as no number.
        if (n > INT_MAX)
            return 0;
    }
    // At least one digit and a closing ')' are required: "(7) x" gives 7; "()" and "(7x" give 0.
    return i > 1 && i < help.size() && help[i] == ')' ? static_cast<int>(n) : 0;
}

int findEntry(eSetupWindow& window, int number)
{
    // Numbers of 0 or below can never match, since 0 is what entryNumber returns for an unnumbered
    // entry.
    if (number <= 0)
        return -1;
    auto* list = &window.list;
    for (int i = 0; i < list->count(); ++i) {
        eListBoxEntry* e = list->entryAt(i);
        // Entries that cannot be selected are passed over; with duplicate numbers the first in the
        // list wins.
        if (e->isSelectable() && entryNumber(*e) == number)
            return i;
    }
    return -1;
}

bool selectEntry(eSetupWindow& window, int number, std::string* error)
{
    const int index = findEntry(window, number);
    if (index < 0) {
        if (error)
            *error = "the window \"" + window.getText() + "\" has no entry " + std::to_string(number);
        return false;
    }
    window.list.setCurrent(index);
    window.list.entryAt(index)->select();
    return true;
}

void moveCursor(eSetupWindow& window, int step)
{
    auto* list = &window.list;
    const int n = list->count();
    if (n == 0 || step == 0)
        return;
    // Only the direction counts: a step of -3 moves one entry back.
    step = step > 0 ? 1 : -1;
    int i = list->currentIndex();
    // With no current entry, starting just outside the list makes the first step land on entry 0
    // (forward) or n-1 (back).
    if (i < 0)
        i = step > 0 ? -1 : n;
    for (int tries = 0; tries < n; ++tries) {
        // Wraps both ways: with n=5, i=4 forward gives 0, and i=0 back gives ((-1)%5+5)%5 = 4.
        // After n tries with nothing selectable, the cursor stays where it was.
        i = ((i + step) % n + n) % n;
        if (list->entryAt(i)->isSelectable()) {
            list->setCurrent(i);
            return;
        }
    }
}

bool selectCurrent(eSetupWindow& window, std::string* error)
{
    auto* list = &window.list;
    eListBoxEntry* e = list->getCurrent();
    // A cursor resting on a separator is first moved to the next selectable entry.
    if (e && !e->isSelectable()) {
        moveCursor(window, 1);
        e = list->getCurrent();
    }
    if (!e || !e->isSelectable()) {
        if (error)
            *error = "the window \"" + window.getText() + "\" has no entry to choose";
        return false;
    }
    e->select();
    return true;
}

std::string setupWindowText(eSetupWindow& window)
{
    auto* list = &window.list;
    struct Row {
        bool separator;
        std::string rule;
        std::string left;  // cursor, number, check box
        std::string text;
        std::string help;
    };
    std::vector<Row> rows;
    size_t textWidth = 0;
    for (int i = 0; i < list->count(); ++i) {
        eListBoxEntry* e = list->entryAt(i);
        Row r{};
        if (auto* sep = dynamic_cast<eListBoxEntryMenuSeparator*>(e)) {
            r.separator = true;
            // A separator without an image is drawn as a line of blanks.
            r.rule = sep->getImage() ? sep->getImage()->row() : " ";
            rows.push_back(r);
            continue;
        }
        const int number = entryNumber(*e);
        std::string num = number > 0 ? std::to_string(number) : "";
        // Numbers are right-aligned in three columns: the current entry 7 gives " >   7  " (8
        // columns), and the check box part makes it 12.
        r.left = std::string(i == list->currentIndex() ? " > " : "   ") +
                 std::string(num.size() < 3 ? 3 - num.size() : 0, ' ') + num + "  ";
        if (auto* check = dynamic_cast<eListBoxEntryCheck*>(e))
            r.left += check->isChecked() ? "[x] " : "[ ] ";
        else
            r.left += "    ";
        r.text = e->getText();
        r.help = e->getHelpText();
        textWidth = std::max(textWidth, displayWidth(r.text));
        rows.push_back(r);
    }
    const size_t leftWidth = 12;  // " > " + 3 digits + 2 blanks + check box
    std::string out = "== " + window.getText() + " ==" + (window.isVisible() ? "" : " (hidden)") + "\n";
    for (const Row& r : rows) {
        if (r.separator) {
            std::string rule;
            // The image row is repeated until the rule spans the text column plus 4; it may
            // overshoot by part of a row.
            while (displayWidth(rule) < textWidth + 4)
                rule += r.rule;
            // Indented 8 columns, so the rule starts under the check-box column.
            out += std::string(leftWidth - 4, ' ') + rule + "\n";
        } else {
            out += r.left + padTo(r.text, textWidth) + "   " + r.help + "\n";
        }
    }
    if (rows.empty())
        out += "   (no entries)\n";
    return out;
}

}  // namespace emu
