// The host's setup windows: a window with a numbered menu list, the entries
// plug-ins add to it, and the skin they take their images from.
#ifndef HOST_SETUP_H
#define HOST_SETUP_H

#include "host/estring.h"
#include "host/ewidget.h"
#include "host/sigc.h"

class gPixmap;

class eSkin {
public:
    static eSkin* getActive();
    // The skin's image of that name, or null.
    gPixmap* queryImage(const eString& name);
};

class eListBoxEntry;

// The list a setup window shows. Entries add themselves when they are made and
// belong to the list from then on: the list deletes them with itself.
class eListBoxBase {
public:
    eListBoxBase();
    ~eListBoxBase();
    int count() const;
    // The entry at that position (from 0), or null.
    eListBoxEntry* entryAt(int index) const;
    void append(eListBoxEntry* entry);
    // The entry that has the list's cursor (-1 and null while the list is empty).
    int currentIndex() const;
    eListBoxEntry* getCurrent() const;
    void setCurrent(int index);

private:
    eListBoxBase(const eListBoxBase&);
    eListBoxBase& operator=(const eListBoxBase&);

    friend class eListBoxEntry;
    void remove(eListBoxEntry* entry);
    struct Entries;
    Entries* entries_;
};

template <class T>
class eListBox : public eListBoxBase {
};

class eListBoxEntry : public SigC::Object {
public:
    // Appends itself to 'list' (which may be null: then the maker owns it).
    explicit eListBoxEntry(eListBoxBase* list);
    virtual ~eListBoxEntry();
    // What the list shows for this entry.
    virtual eString getText() const = 0;
    virtual const eString& getHelpText() const = 0;
    // The user chose the entry.
    virtual void select() = 0;
    virtual bool isSelectable() const { return true; }

private:
    eListBoxEntry(const eListBoxEntry&);
    eListBoxEntry& operator=(const eListBoxEntry&);

    friend class eListBoxBase;
    eListBoxBase* list_;
};

class eListBoxEntryMenu : public eListBoxEntry {
public:
    eListBoxEntryMenu(eListBox<eListBoxEntryMenu>* list, const char* text, const eString& helpText = eString(),
                      int align = 0, void* key = 0, int keyType = 0);
    virtual ~eListBoxEntryMenu();
    virtual eString getText() const;
    virtual const eString& getHelpText() const;
    virtual void select();  // emits 'selected'

    SigC::Signal0<void> selected;

protected:
    eString text_;
    eString helpText_;
};

// A check box bound to an integer configuration key (0 or missing: unchecked).
// The box shows the key's value; choosing it stores the other state in the key
// (without saving the store) and emits the new state.
class eListBoxEntryCheck : public eListBoxEntryMenu {
public:
    eListBoxEntryCheck(eListBox<eListBoxEntryMenu>* list, const char* text, const char* configKey,
                       const eString& helpText = eString());
    virtual ~eListBoxEntryCheck();
    virtual eString getText() const;
    virtual void select();  // toggles, stores the key, emits the new state
    bool isChecked() const;
    const eString& getKey() const { return key_; }

    SigC::Signal1<void, bool> selected;

private:
    eString key_;
};

// A rule between groups of entries, drawn with a skin image.
class eListBoxEntryMenuSeparator : public eListBoxEntryMenu {
public:
    eListBoxEntryMenuSeparator(eListBox<eListBoxEntryMenu>* list, gPixmap* image, unsigned char distance = 0,
                               bool alphaTest = false);
    virtual ~eListBoxEntryMenuSeparator();
    virtual eString getText() const;
    virtual void select();
    virtual bool isSelectable() const { return false; }
    gPixmap* getImage() const { return image_; }

private:
    gPixmap* image_;
};

class eSetupWindow : public eWidget {
public:
    // 'entries': how many list rows the window shows at once; 'width' in pixels.
    eSetupWindow(const char* title, int entries, int width);
    virtual ~eSetupWindow();
    int getVisibleEntries() const { return visibleEntries_; }
    int getWidth() const { return width_; }

    // Emitted while the host builds its setup window: the window and the host's
    // running entry counter, which each added entry increments first.
    static SigC::Signal2<void, eSetupWindow*, int*> setupHook;

    // The window's menu list: entries are made in it (&window->list).
    eListBox<eListBoxEntryMenu> list;

private:
    int visibleEntries_;
    int width_;
};

#endif
