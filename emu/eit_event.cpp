// The host's event objects.
#include "host/eit.h"

Descriptor::~Descriptor() = default;
ShortEventDescriptor::~ShortEventDescriptor() = default;
ExtendedEventDescriptor::~ExtendedEventDescriptor() = default;


namespace {

// Copies keep their dynamic type when it is one of the two event descriptor types tested here; any
// other descriptor is copied as a plain Descriptor.
Descriptor* copyOf(const Descriptor* d)
{
    if (auto* s = dynamic_cast<const ShortEventDescriptor*>(d))
        return new ShortEventDescriptor(*s);
    if (auto* x = dynamic_cast<const ExtendedEventDescriptor*>(d))
        return new ExtendedEventDescriptor(*x);
    return new Descriptor(*d);
}

}  // namespace

EITEvent::EITEvent() : event_id(0), start_time(0), duration(0), running_status(0), free_CA_mode(0) {}

// A deep copy: each descriptor is duplicated, so the two events never share pointers.
EITEvent::EITEvent(const EITEvent& other)
    : event_id(other.event_id), start_time(other.start_time), duration(other.duration),
      running_status(other.running_status), free_CA_mode(other.free_CA_mode)
{
    for (const Descriptor* d : other.descriptor)
        descriptor.push_back(copyOf(d));
}

EITEvent& EITEvent::operator=(const EITEvent& other)
{
    if (this != &other) {
        // The copy is built first, so if it throws, *this stays unchanged. After the swap, the old
        // descriptors belong to the copy and are deleted by its destructor.
        EITEvent copy(other);
        std::swap(event_id, copy.event_id);
        std::swap(start_time, copy.start_time);
        std::swap(duration, copy.duration);
        std::swap(running_status, copy.running_status);
        std::swap(free_CA_mode, copy.free_CA_mode);
        descriptor.swap(copy.descriptor);
    }
    return *this;
}

// The event owns its descriptors and deletes them here.
EITEvent::~EITEvent()
{
    for (Descriptor* d : descriptor)
        delete d;
}
