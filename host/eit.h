// Guide events as the host builds them from broadcast event information.
#ifndef HOST_EIT_H
#define HOST_EIT_H

#include <ctime>
#include <list>
#include <utility>
#include <vector>

#include "host/estring.h"

enum {
    DESCR_SHORT_EVENT = 0x4D,
    DESCR_EXTENDED_EVENT = 0x4E
};

// Every descriptor object carries its tag, and the tag says its class: the host
// makes a ShortEventDescriptor for every tag 0x4D and an ExtendedEventDescriptor
// for every tag 0x4E, so a plug-in may cast by the tag alone.
class Descriptor {
public:
    explicit Descriptor(int tag) : tag_(tag) {}
    virtual ~Descriptor();
    int Tag() const { return tag_; }
    // The descriptor as broadcast, header included.
    std::string raw;

private:
    int tag_;
};

// Tag 0x4D. Texts keep their character-table selector byte, as broadcast.
class ShortEventDescriptor : public Descriptor {
public:
    ShortEventDescriptor() : Descriptor(DESCR_SHORT_EVENT) {}
    virtual ~ShortEventDescriptor();
    eString language_code;
    eString event_name;
    eString text;
};

// Tag 0x4E. Texts keep their character-table selector byte, as broadcast.
class ExtendedEventDescriptor : public Descriptor {
public:
    ExtendedEventDescriptor() : Descriptor(DESCR_EXTENDED_EVENT), descriptor_number(0), last_descriptor_number(0) {}
    virtual ~ExtendedEventDescriptor();
    int descriptor_number;
    int last_descriptor_number;
    eString language_code;
    std::vector<std::pair<eString, eString> > items;  // description, item
    eString text;
};

class EITEvent {
public:
    EITEvent();
    EITEvent(const EITEvent& other);
    EITEvent& operator=(const EITEvent& other);
    ~EITEvent();

    int event_id;
    time_t start_time;
    int duration;
    int running_status;
    int free_CA_mode;
    // Descriptors in stream order; the event owns them.
    std::list<Descriptor*> descriptor;
};

#endif
