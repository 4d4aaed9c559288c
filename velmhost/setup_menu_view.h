// The receiver's setup menu in a terminal: the host's own setup window (its
// entries, then the plug-ins'), setup windows drawn as numbered lists, and the
// moves a person or a script makes in them.
#ifndef VELMHOST_SETUP_MENU_VIEW_H
#define VELMHOST_SETUP_MENU_VIEW_H

#include <string>

#include "emu/skin_image.h"

class eListBoxEntry;
class eSetupWindow;
class eWidget;

namespace emu {

// How many entries the host puts into its setup window before the plug-ins add
// theirs: the value of the running counter that the setup hook hands on.
constexpr int kHostSetupEntries = 6;

// Builds the host's setup window: its own entries, then the setup hook, then
// injectMenu of every menu-injection plug-in, each with the running counter.
// Runs it modally with the focus on it and returns when it has been closed.
void openHostSetupMenu();

// The number an entry is chosen by: the one its description starts with
// ("(7) ..."), or 0 when it has none.
int entryNumber(const eListBoxEntry& entry);
// The position of the entry with that number in the window's list, or -1.
int findEntry(eSetupWindow& window, int number);
// Moves the cursor onto entry 'number' and chooses it. False, with the reason
// in *error, when the window has no such entry.
bool selectEntry(eSetupWindow& window, int number, std::string* error);
// Moves the cursor to the next (+1) or previous (-1) entry that can be chosen,
// going round at the ends.
void moveCursor(eSetupWindow& window, int step);
// Chooses the entry under the cursor. False, with the reason, when there is none.
bool selectCurrent(eSetupWindow& window, std::string* error);

// The window as a numbered list, one line per entry: a cursor mark, the number,
// the check box state, the text, and the entry's description; separators are
// drawn with their image. Ends with a newline.
std::string setupWindowText(eSetupWindow& window);

// Columns a UTF-8 text takes on a terminal (wide East Asian characters count 2).
size_t displayWidth(const std::string& utf8);

}  // namespace emu

#endif
