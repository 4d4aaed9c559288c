// The configuration store, kept in memory and written to its file by flush().
//
// File format, one key per line: "i:<key>=<decimal>" or "s:<key>=<text>", where
// the text escapes backslash as "\\" and line feed as "\n".
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emu/config_file.h"
#include "host/econfig.h"
#include "host/estring.h"

eConfig* eConfig::instance = nullptr;

namespace {

// A function-local static, so setConfigFile works even before any store exists. A store reads the
// path only once, in its constructor.
std::string& configPath()
{
    static std::string path = "/var/tuxbox/config/enigma/config";
    return path;
}

// Backslash is doubled and a line feed becomes backslash-n, so every value fits on one file line.
// For example, a line feed followed by a backslash is written as the four characters \n\\.
std::string escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// A backslash followed by n gives a line feed, and a backslash followed by any other character
// gives that character. A lone backslash at the end of a value is kept as it is.
std::string unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out += s[i] == 'n' ? '\n' : s[i];
        } else {
            out += s[i];
        }
    }
    return out;
}

// The process-wide change list, with a mutex of its own. setKey and delKey append to it while
// holding the store's mutex, so those locks are always taken store first, then log.
struct ChangeLog {
    std::mutex mutex;
    std::vector<emu::ConfigChange> changes;
};

ChangeLog& changeLog()
{
    static ChangeLog log;
    return log;
}

void logChange(const char* key, std::optional<std::string> before, std::optional<std::string> after)
{
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.changes.push_back({key, std::move(before), std::move(after)});
}

// Creates each directory prefix in turn, starting the search at 1 so the root is skipped, and
// stops at the first failure other than EEXIST. Only prefixes that end before a slash are made, so
// "/a/b/config" creates /a and /a/b but not the file.
void makeParents(const std::string& path)
{
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string dir = path.substr(0, pos);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return;
    }
}

}  // namespace

namespace emu {
void setConfigFile(const std::string& path) { configPath() = path; }
const std::string& configFile() { return configPath(); }

std::vector<ConfigChange> configChanges()
{
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.changes;
}

void clearConfigChanges()
{
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.changes.clear();
}
}  // namespace emu

// Holds integer and text values in separate maps. setKey removes the key from the other map, so a
// key takes the type it was last set with.
struct eConfig::Store {
    std::mutex mutex;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> strings;
    std::string path;

    // The key's value as the file writes it; none when unset. The mutex is held.
    std::optional<std::string> valueOf(const std::string& key) const
    {
        auto i = ints.find(key);
        if (i != ints.end())
            return "i:" + std::to_string(i->second);
        auto s = strings.find(key);
        if (s != strings.end())
            return "s:" + s->second;
        return std::nullopt;
    }
};

eConfig::eConfig() : store_(new Store)
{
    store_->path = configPath();
    std::ifstream in(store_->path);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // The key runs from index 2 up to the first '=', so a key cannot contain '=' but a value
        // can. For example, "s:a=b=c" gives key "a" and value "b=c".
        size_t eq = line.find('=');
        if (line.size() < 3 || line[1] != ':' || eq == std::string::npos) {
            if (!line.empty())
                eDebug("[host] %s:%d: ignoring malformed configuration line", store_->path.c_str(), lineNo);
            continue;
        }
        std::string key = line.substr(2, eq - 2);
        std::string value = line.substr(eq + 1);
        if (line[0] == 'i') {
            char* end = nullptr;
            errno = 0;
            long v = strtol(value.c_str(), &end, 10);
            // errno catches overflow, end at the start catches an empty number, *end catches
            // trailing characters, and the bounds keep the value within int.
            if (errno || end == value.c_str() || *end || v < INT32_MIN || v > INT32_MAX)
                eDebug("[host] %s:%d: ignoring bad number for %s", store_->path.c_str(), lineNo, key.c_str());
            else
                store_->ints[key] = static_cast<int>(v);
        } else if (line[0] == 's') {
            store_->strings[key] = unescape(value);
        } else {
            eDebug("[host] %s:%d: ignoring malformed configuration line", store_->path.c_str(), lineNo);
        }
    }
    // Only the first store becomes the instance, and it clears the change list so that the list
    // starts with that store.
    if (!instance) {
        instance = this;
        emu::clearConfigChanges();
    }
}

eConfig::~eConfig()
{
    if (instance == this)
        instance = nullptr;
    delete store_;
}

int eConfig::getKey(const char* key, int& value)
{
    std::lock_guard<std::mutex> lock(store_->mutex);
    auto it = store_->ints.find(key ? key : "");
    if (it == store_->ints.end())
        return -1;
    value = it->second;
    return 0;
}

int eConfig::getKey(const char* key, char*& value)
{
    std::lock_guard<std::mutex> lock(store_->mutex);
    auto it = store_->strings.find(key ? key : "");
    if (it == store_->strings.end())
        return -1;
    // Hands out a strdup copy that the caller must free(); a failed allocation returns -1.
    value = strdup(it->second.c_str());
    return value ? 0 : -1;
}

int eConfig::setKey(const char* key, int value)
{
    if (!key)
        return -1;
    std::lock_guard<std::mutex> lock(store_->mutex);
    // The value before and after is logged even when it does not change, as config_file.h
    // promises.
    std::optional<std::string> before = store_->valueOf(key);
    store_->strings.erase(key);
    store_->ints[key] = value;
    logChange(key, std::move(before), store_->valueOf(key));
    return 0;
}

int eConfig::setKey(const char* key, const char* value)
{
    if (!key)
        return -1;
    std::lock_guard<std::mutex> lock(store_->mutex);
    std::optional<std::string> before = store_->valueOf(key);
    store_->ints.erase(key);
    // A null value is stored as an empty string.
    store_->strings[key] = value ? value : "";
    logChange(key, std::move(before), store_->valueOf(key));
    return 0;
}

void eConfig::delKey(const char* key)
{
    std::lock_guard<std::mutex> lock(store_->mutex);
    std::optional<std::string> before = store_->valueOf(key ? key : "");
    store_->ints.erase(key ? key : "");
    store_->strings.erase(key ? key : "");
    // Only keys that were actually set are logged as deleted.
    if (before)
        logChange(key, std::move(before), std::nullopt);
}

void eConfig::flush()
{
    std::ostringstream out;
    std::string path;
    {
        // Takes a snapshot under the lock, with integers first and then strings, each in key
        // order. The disk work that follows runs without the lock.
        std::lock_guard<std::mutex> lock(store_->mutex);
        for (auto& [k, v] : store_->ints)
            out << "i:" << k << '=' << v << '\n';
        for (auto& [k, v] : store_->strings)
            out << "s:" << k << '=' << escape(v) << '\n';
        path = store_->path;
    }
    makeParents(path);
    // Writes to path.new and then renames it over the file, so the file is replaced whole. If the
    // write fails, the old file stays untouched.
    std::string tmp = path + ".new";
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << out.str();
        // Flushing before the stream closes lets a write error be seen and reported here.
        if (!f.flush()) {
            eDebug("[host] cannot write %s: %s", tmp.c_str(), strerror(errno));
            return;
        }
    }
    if (rename(tmp.c_str(), path.c_str()) != 0)
        eDebug("[host] cannot replace %s: %s", path.c_str(), strerror(errno));
}
