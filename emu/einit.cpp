// The init table. Libraries add their entries while they load; the receiver then
// runs the levels in ascending order and closes them in reverse at shutdown.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "emu/log.h"
#include "host/einit.h"
#include "host/estring.h"

namespace {

// levels is kept in ascending level order, and initialised records entries in the order initNow
// ran on them, so closeAll can undo them in reverse.
struct Table {
    std::mutex mutex;
    std::map<int, std::vector<eAutoInit*>> levels;
    int current = -1;
    std::vector<eAutoInit*> initialised;  // in the order initNow ran
};

Table& table()
{
    static Table* t = new Table;  // libraries remove themselves after static destruction
    return *t;
}

}  // namespace

eAutoInit::~eAutoInit() = default;

void eInit::add(int level, eAutoInit* entry)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.levels[level].push_back(entry);
}

// Also drops the entry from the initialised list, so closeAll never calls closeNow on an entry
// that was removed.
void eInit::remove(int level, eAutoInit* entry)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.levels.find(level);
    if (it != t.levels.end()) {
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), entry), v.end());
        if (v.empty())
            t.levels.erase(it);
    }
    t.initialised.erase(std::remove(t.initialised.begin(), t.initialised.end(), entry), t.initialised.end());
}

// Each pass picks the first entry not yet initialised at the lowest level up to 'level'. It calls
// initNow outside the lock, so entries added meanwhile are seen by the next scan. For example,
// with entries at levels 1 and 3 and a call for level 2, only the level-1 entry runs, and current
// ends at max(1, 2) = 2.
void eInit::setRunlevel(int level)
{
    Table& t = table();
    for (;;) {
        eAutoInit* next = nullptr;
        int nextLevel = 0;
        {
            std::lock_guard<std::mutex> lock(t.mutex);
            for (auto& [lvl, entries] : t.levels) {
                if (lvl > level)
                    break;
                for (eAutoInit* e : entries)
                    if (std::find(t.initialised.begin(), t.initialised.end(), e) == t.initialised.end()) {
                        next = e;
                        nextLevel = lvl;
                        break;
                    }
                if (next)
                    break;
            }
            if (!next) {
                t.current = std::max(t.current, level);
                return;
            }
            // The entry is marked before initNow runs, so a nested call to setRunlevel does not
            // run it a second time.
            t.initialised.push_back(next);
            t.current = nextLevel;
        }
        eDebug("[host] init level %d: %s", nextLevel, next->getDescription());
        next->initNow();
    }
}

// Undoes the entries one at a time, in reverse order of initialisation, calling closeNow outside
// the lock. At the end, current goes back to -1.
void eInit::closeAll()
{
    Table& t = table();
    for (;;) {
        eAutoInit* last = nullptr;
        {
            std::lock_guard<std::mutex> lock(t.mutex);
            if (t.initialised.empty()) {
                t.current = -1;
                return;
            }
            last = t.initialised.back();
            t.initialised.pop_back();
        }
        eDebug("[host] closing level %d: %s", last->getLevel(), last->getDescription());
        last->closeNow();
    }
}

int eInit::getCurrentLevel()
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.current;
}
