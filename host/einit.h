// The host's init table: objects that are created at a numbered level of the
// start-up and closed in reverse order at shutdown.
#ifndef HOST_EINIT_H
#define HOST_EINIT_H

class eAutoInit {
public:
    eAutoInit(int level, const char* description) : level_(level), description_(description) {}
    virtual ~eAutoInit();
    virtual void initNow() = 0;
    virtual void closeNow() = 0;
    int getLevel() const { return level_; }
    const char* getDescription() const { return description_; }

private:
    int level_;
    const char* description_;
};

class eInit {
public:
    // Add or remove an entry; callable from a library's static initialisers.
    static void add(int level, eAutoInit* entry);
    static void remove(int level, eAutoInit* entry);
    // Run the levels up to and including 'level' that have not run yet.
    static void setRunlevel(int level);
    // Close every level that ran, highest first.
    static void closeAll();
    static int getCurrentLevel();
};

// Creates one T when its level runs and deletes it when the level closes.
template <class T>
class eAutoInitP0 : public eAutoInit {
public:
    eAutoInitP0(int level, const char* description) : eAutoInit(level, description), object_(0)
    {
        eInit::add(level, this);
    }
    virtual ~eAutoInitP0() { eInit::remove(getLevel(), this); }
    virtual void initNow() { object_ = new T(); }
    virtual void closeNow()
    {
        if (object_) {
            T* o = object_;
            object_ = 0;
            delete o;
        }
    }
    T* getObject() const { return object_; }

private:
    T* object_;
};

#endif
