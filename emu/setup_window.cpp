// The host's setup windows, their list entries and the skin.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "emu/skin_image.h"
#include "emu/widget_kind.h"
#include "host/econfig.h"
#include "host/setup.h"

SigC::Signal2<void, eSetupWindow*, int*> eSetupWindow::setupHook;

// The skin: the images the host's own windows and the plug-ins' use.
eSkin* eSkin::getActive()
{
    static eSkin skin;
    return &skin;
}

gPixmap* eSkin::queryImage(const eString& name)
{
    // Built on first call and never destroyed, so the returned pointers stay valid; unknown names
    // give null.
    static std::map<std::string, gPixmap>* images = new std::map<std::string, gPixmap>{
        {"listbox.separator", gPixmap("listbox.separator", "-")},
    };
    auto it = images->find(name);
    return it == images->end() ? nullptr : &it->second;
}

struct eListBoxBase::Entries {
    std::vector<eListBoxEntry*> v;
    int current = -1;
};

eListBoxBase::eListBoxBase() : entries_(new Entries) {}

eListBoxBase::~eListBoxBase()
{
    // Entries deleted here must not take themselves out again.
    std::vector<eListBoxEntry*> v;
    // Swapping first leaves the list empty while the entries are deleted; clearing list_ keeps
    // ~eListBoxEntry from calling remove on it.
    v.swap(entries_->v);
    for (eListBoxEntry* e : v) {
        e->list_ = nullptr;
        delete e;
    }
    delete entries_;
}

int eListBoxBase::count() const { return static_cast<int>(entries_->v.size()); }

eListBoxEntry* eListBoxBase::entryAt(int index) const
{
    return index >= 0 && index < count() ? entries_->v[static_cast<size_t>(index)] : nullptr;
}

void eListBoxBase::append(eListBoxEntry* entry)
{
    // Null and entries already in the list are ignored; the first entry appended becomes the
    // current one.
    if (!entry || std::find(entries_->v.begin(), entries_->v.end(), entry) != entries_->v.end())
        return;
    entries_->v.push_back(entry);
    entry->list_ = this;
    if (entries_->current < 0)
        entries_->current = 0;
}

void eListBoxBase::remove(eListBoxEntry* entry)
{
    auto& v = entries_->v;
    auto it = std::find(v.begin(), v.end(), entry);
    if (it == v.end())
        return;
    const int index = static_cast<int>(it - v.begin());
    v.erase(it);
    // Keeps current on the same entry, or clamps it when the last one went: with three entries and
    // current 2, removing index 2 gives 1; removing the only entry leaves -1.
    if (entries_->current > index || entries_->current >= count())
        --entries_->current;
}

int eListBoxBase::currentIndex() const { return entries_->current; }
eListBoxEntry* eListBoxBase::getCurrent() const { return entryAt(entries_->current); }

void eListBoxBase::setCurrent(int index)
{
    // Indexes out of range leave the current entry unchanged.
    if (index >= 0 && index < count())
        entries_->current = index;
}

// list_ starts null and is set by append; an entry made without a list is in none.
eListBoxEntry::eListBoxEntry(eListBoxBase* list) : list_(nullptr)
{
    if (list)
        list->append(this);
}

eListBoxEntry::~eListBoxEntry()
{
    if (list_)
        list_->remove(this);
}

eListBoxEntryMenu::eListBoxEntryMenu(eListBox<eListBoxEntryMenu>* list, const char* text, const eString& helpText,
                                     int, void*, int)
    : eListBoxEntry(list), text_(text ? text : ""), helpText_(helpText)
{
}

eListBoxEntryMenu::~eListBoxEntryMenu() = default;
eString eListBoxEntryMenu::getText() const { return text_; }
const eString& eListBoxEntryMenu::getHelpText() const { return helpText_; }
void eListBoxEntryMenu::select() { selected.emit(); }

eListBoxEntryCheck::eListBoxEntryCheck(eListBox<eListBoxEntryMenu>* list, const char* text, const char* configKey,
                                       const eString& helpText)
    : eListBoxEntryMenu(list, text, helpText), key_(configKey ? configKey : "")
{
}

eListBoxEntryCheck::~eListBoxEntryCheck() = default;
eString eListBoxEntryCheck::getText() const { return text_; }

bool eListBoxEntryCheck::isChecked() const
{
    // Starts at 0, so without a config instance or a key the entry reads as unchecked.
    int value = 0;
    eConfig* config = eConfig::instance;
    if (config && !key_.empty())
        config->getKey(key_.c_str(), value);
    return value != 0;
}

void eListBoxEntryCheck::select()
{
    // Flips the stored value, then emits the new state; without a config or key nothing is stored
    // and each select emits true.
    const bool checked = !isChecked();
    eConfig* config = eConfig::instance;
    if (config && !key_.empty())
        config->setKey(key_.c_str(), checked ? 1 : 0);
    selected.emit(checked);
}

eListBoxEntryMenuSeparator::eListBoxEntryMenuSeparator(eListBox<eListBoxEntryMenu>* list, gPixmap* image,
                                                       unsigned char, bool)
    : eListBoxEntryMenu(list, ""), image_(image)
{
}

eListBoxEntryMenuSeparator::~eListBoxEntryMenuSeparator() = default;
eString eListBoxEntryMenuSeparator::getText() const { return eString(); }
void eListBoxEntryMenuSeparator::select() {}

eSetupWindow::eSetupWindow(const char* title, int entries, int width)
    : eWidget(eString(title)), visibleEntries_(entries), width_(width)
{
    // Recorded so that asSetupWindow finds plug-ins' setup windows without RTTI.
    emu::setWidgetKind(this, emu::WidgetKind::setupWindow);
}

eSetupWindow::~eSetupWindow() = default;

