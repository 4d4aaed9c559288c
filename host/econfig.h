// The host's configuration store: integer and string keys, saved by flush().
#ifndef HOST_ECONFIG_H
#define HOST_ECONFIG_H

class eConfig {
public:
    // The one store, set while it exists (null before and after).
    static eConfig* instance;

    // 0 when the key exists (the value is stored), nonzero otherwise (value untouched).
    int getKey(const char* key, int& value);
    // 0 when found; 'value' receives a malloc'd copy that the caller frees with free().
    int getKey(const char* key, char*& value);
    int setKey(const char* key, int value);
    int setKey(const char* key, const char* value);
    void delKey(const char* key);
    // Writes the store to its file.
    void flush();

    eConfig();
    ~eConfig();

private:
    eConfig(const eConfig&);
    eConfig& operator=(const eConfig&);

    struct Store;
    Store* store_;
};

#endif
