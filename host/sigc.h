// Signals and slots of the host, in the shape of the SigC 1.2 API.
//
// A slot bound to a member function of a SigC::Object (or anything derived from
// SigC::ObjectBase) is tracked: when that object is destroyed, every connection to
// its slots ends, and the destruction waits until calls already running on other
// threads have returned. Emitting on one thread while another connects, disconnects
// or destroys a tracked object is safe.
//
// Everything that is not a template is implemented by the host, so a plug-in that
// uses these classes leaves their symbols for the host to supply. The templates
// only carry types: a slot's callable is reached through one virtual call, and
// the arguments of an emission travel to it as an untyped pack.
#ifndef HOST_SIGC_H
#define HOST_SIGC_H

namespace SigC {

class ObjectBase;

namespace detail {

// A callable; the derived templates below live in the user's code, the host
// keeps them and deletes them.
class CallableBase {
public:
    virtual ~CallableBase();

protected:
    CallableBase() {}

private:
    CallableBase(const CallableBase&);
    CallableBase& operator=(const CallableBase&);
};

template <class R>
class Callable0 : public CallableBase {
public:
    virtual R call() = 0;
};
template <class R, class P1>
class Callable1 : public CallableBase {
public:
    virtual R call(P1 p1) = 0;
};
template <class R, class P1, class P2>
class Callable2 : public CallableBase {
public:
    virtual R call(P1 p1, P2 p2) = 0;
};

template <class R, class O>
class MethodCallable0 : public Callable0<R> {
public:
    MethodCallable0(O* o, R (O::*m)()) : obj_(o), method_(m) {}
    R call() { return (obj_->*method_)(); }

private:
    O* obj_;
    R (O::*method_)();
};
template <class R, class P1, class O>
class MethodCallable1 : public Callable1<R, P1> {
public:
    MethodCallable1(O* o, R (O::*m)(P1)) : obj_(o), method_(m) {}
    R call(P1 p1) { return (obj_->*method_)(p1); }

private:
    O* obj_;
    R (O::*method_)(P1);
};
template <class R, class P1, class P2, class O>
class MethodCallable2 : public Callable2<R, P1, P2> {
public:
    MethodCallable2(O* o, R (O::*m)(P1, P2)) : obj_(o), method_(m) {}
    R call(P1 p1, P2 p2) { return (obj_->*method_)(p1, p2); }

private:
    O* obj_;
    R (O::*method_)(P1, P2);
};

template <class R>
class FunctionCallable0 : public Callable0<R> {
public:
    explicit FunctionCallable0(R (*f)()) : fn_(f) {}
    R call() { return fn_(); }

private:
    R (*fn_)();
};
template <class R, class P1>
class FunctionCallable1 : public Callable1<R, P1> {
public:
    explicit FunctionCallable1(R (*f)(P1)) : fn_(f) {}
    R call(P1 p1) { return fn_(p1); }

private:
    R (*fn_)(P1);
};
template <class R, class P1, class P2>
class FunctionCallable2 : public Callable2<R, P1, P2> {
public:
    explicit FunctionCallable2(R (*f)(P1, P2)) : fn_(f) {}
    R call(P1 p1, P2 p2) { return fn_(p1, p2); }

private:
    R (*fn_)(P1, P2);
};

// The tracked object behind a slot's object: its ObjectBase, or null for an
// object that is not one (chosen by overload: a derived-to-base conversion wins
// over the one to void*).
inline ObjectBase* trackedBase(ObjectBase* o) { return o; }
inline ObjectBase* trackedBase(void*) { return 0; }

}  // namespace detail

// Base of every object whose slots are tracked.
class ObjectBase {
public:
    ObjectBase();
    ObjectBase(const ObjectBase&);             // a copy starts without connections
    ObjectBase& operator=(const ObjectBase&);  // connections stay with their object
    virtual ~ObjectBase();

private:
    friend class SignalBase;
    struct Tracker;
    Tracker* tracker_;
};

// The trackable base used by application classes.
class Object : virtual public ObjectBase {
public:
    Object() {}
    virtual ~Object() {}
};

// A handle to one connection; a copy refers to the same connection.
class Connection {
public:
    Connection() : link_(0) {}
    Connection(const Connection& other);
    Connection& operator=(const Connection& other);
    ~Connection();
    void disconnect();
    bool connected() const;

private:
    friend class SignalBase;
    struct Link;
    explicit Connection(Link* link) : link_(link) {}
    Link* link_;
};

// A slot: a callable and, when it is bound to a tracked object, that object.
// Copies share the callable.
class SlotBase {
public:
    // Takes the callable, which is deleted by the host when nothing uses it.
    SlotBase(detail::CallableBase* callable, ObjectBase* target);
    SlotBase(const SlotBase& other);
    SlotBase& operator=(const SlotBase& other);
    ~SlotBase();

private:
    friend class SignalBase;
    struct Rep;
    Rep* rep_;
};

template <class R>
class Slot0 : public SlotBase {
public:
    Slot0(detail::Callable0<R>* c, ObjectBase* t) : SlotBase(c, t) {}
};
template <class R, class P1>
class Slot1 : public SlotBase {
public:
    Slot1(detail::Callable1<R, P1>* c, ObjectBase* t) : SlotBase(c, t) {}
};
template <class R, class P1, class P2>
class Slot2 : public SlotBase {
public:
    Slot2(detail::Callable2<R, P1, P2>* c, ObjectBase* t) : SlotBase(c, t) {}
};

// A member function of an object: O1 is the object's class, O2 the class that
// declares the method (O1 or a base of it).
template <class R, class O1, class O2>
Slot0<R> slot(O1& obj, R (O2::*m)())
{
    return Slot0<R>(new detail::MethodCallable0<R, O2>(&obj, m), detail::trackedBase(&obj));
}
template <class R, class P1, class O1, class O2>
Slot1<R, P1> slot(O1& obj, R (O2::*m)(P1))
{
    return Slot1<R, P1>(new detail::MethodCallable1<R, P1, O2>(&obj, m), detail::trackedBase(&obj));
}
template <class R, class P1, class P2, class O1, class O2>
Slot2<R, P1, P2> slot(O1& obj, R (O2::*m)(P1, P2))
{
    return Slot2<R, P1, P2>(new detail::MethodCallable2<R, P1, P2, O2>(&obj, m), detail::trackedBase(&obj));
}
// A plain function; never tracked.
template <class R>
Slot0<R> slot(R (*f)())
{
    return Slot0<R>(new detail::FunctionCallable0<R>(f), 0);
}
template <class R, class P1>
Slot1<R, P1> slot(R (*f)(P1))
{
    return Slot1<R, P1>(new detail::FunctionCallable1<R, P1>(f), 0);
}
template <class R, class P1, class P2>
Slot2<R, P1, P2> slot(R (*f)(P1, P2))
{
    return Slot2<R, P1, P2>(new detail::FunctionCallable2<R, P1, P2>(f), 0);
}

// What an emission returns from the values its slots return: by default the
// last one, or R() when no slot was called.
template <class R>
class Marshal {
public:
    typedef R InType;
    typedef R OutType;
    Marshal() : value_() {}
    OutType value() { return value_; }
    static OutType default_value() { return OutType(); }
    // True stops the emission.
    bool marshal(const InType& v)
    {
        value_ = v;
        return false;
    }

private:
    R value_;
};
template <>
class Marshal<void> {
public:
    typedef void InType;
    typedef void OutType;
    void value() {}
    static void default_value() {}
};

namespace detail {

// One emission's arguments and marshaller, and the call of one slot with them;
// a void slot has no value to marshal.
template <class R, class Marsh>
struct Pack0 {
    explicit Pack0(Marsh& m) : marsh(m) {}
    Marsh& marsh;
    static bool invoke(CallableBase* c, void* pack)
    {
        Pack0* p = static_cast<Pack0*>(pack);
        return p->marsh.marshal(static_cast<Callable0<R>*>(c)->call());
    }
};
template <class Marsh>
struct Pack0<void, Marsh> {
    explicit Pack0(Marsh&) {}
    static bool invoke(CallableBase* c, void*)
    {
        static_cast<Callable0<void>*>(c)->call();
        return false;
    }
};
template <class R, class P1, class Marsh>
struct Pack1 {
    Pack1(P1 p1, Marsh& m) : a1(p1), marsh(m) {}
    P1 a1;
    Marsh& marsh;
    static bool invoke(CallableBase* c, void* pack)
    {
        Pack1* p = static_cast<Pack1*>(pack);
        return p->marsh.marshal(static_cast<Callable1<R, P1>*>(c)->call(p->a1));
    }
};
template <class P1, class Marsh>
struct Pack1<void, P1, Marsh> {
    Pack1(P1 p1, Marsh&) : a1(p1) {}
    P1 a1;
    static bool invoke(CallableBase* c, void* pack)
    {
        Pack1* p = static_cast<Pack1*>(pack);
        static_cast<Callable1<void, P1>*>(c)->call(p->a1);
        return false;
    }
};
template <class R, class P1, class P2, class Marsh>
struct Pack2 {
    Pack2(P1 p1, P2 p2, Marsh& m) : a1(p1), a2(p2), marsh(m) {}
    P1 a1;
    P2 a2;
    Marsh& marsh;
    static bool invoke(CallableBase* c, void* pack)
    {
        Pack2* p = static_cast<Pack2*>(pack);
        return p->marsh.marshal(static_cast<Callable2<R, P1, P2>*>(c)->call(p->a1, p->a2));
    }
};
template <class P1, class P2, class Marsh>
struct Pack2<void, P1, P2, Marsh> {
    Pack2(P1 p1, P2 p2, Marsh&) : a1(p1), a2(p2) {}
    P1 a1;
    P2 a2;
    static bool invoke(CallableBase* c, void* pack)
    {
        Pack2* p = static_cast<Pack2*>(pack);
        static_cast<Callable2<void, P1, P2>*>(c)->call(p->a1, p->a2);
        return false;
    }
};

}  // namespace detail

// The host's connection list. Emission calls every live connection in the order
// they were made; a connection made during an emission is called from the next one.
class SignalBase {
public:
    SignalBase();
    ~SignalBase();

    // Number of live connections (host only).
    int size() const;
    // Ends every connection.
    void clear();

protected:
    Connection connectSlot(const SlotBase& s);
    // Calls 'invoke' with each live connection's callable and 'pack' until it
    // returns true; returns how many calls were made.
    typedef bool (*Invoker)(detail::CallableBase* callable, void* pack);
    int emitWith(Invoker invoke, void* pack);

private:
    SignalBase(const SignalBase&);
    SignalBase& operator=(const SignalBase&);
    struct List;
    List* list_;
};

template <class R, class Marsh = Marshal<R> >
class Signal0 : public SignalBase {
public:
    typedef Slot0<R> InSlotType;
    Connection connect(const InSlotType& s) { return connectSlot(s); }
    typename Marsh::OutType emit()
    {
        Marsh m;
        detail::Pack0<R, Marsh> pack(m);
        if (emitWith(&detail::Pack0<R, Marsh>::invoke, &pack) == 0)
            return Marsh::default_value();
        return m.value();
    }
    typename Marsh::OutType operator()() { return emit(); }
};

template <class R, class P1, class Marsh = Marshal<R> >
class Signal1 : public SignalBase {
public:
    typedef Slot1<R, P1> InSlotType;
    Connection connect(const InSlotType& s) { return connectSlot(s); }
    typename Marsh::OutType emit(P1 p1)
    {
        Marsh m;
        detail::Pack1<R, P1, Marsh> pack(p1, m);
        if (emitWith(&detail::Pack1<R, P1, Marsh>::invoke, &pack) == 0)
            return Marsh::default_value();
        return m.value();
    }
    typename Marsh::OutType operator()(P1 p1) { return emit(p1); }
};

template <class R, class P1, class P2, class Marsh = Marshal<R> >
class Signal2 : public SignalBase {
public:
    typedef Slot2<R, P1, P2> InSlotType;
    Connection connect(const InSlotType& s) { return connectSlot(s); }
    typename Marsh::OutType emit(P1 p1, P2 p2)
    {
        Marsh m;
        detail::Pack2<R, P1, P2, Marsh> pack(p1, p2, m);
        if (emitWith(&detail::Pack2<R, P1, P2, Marsh>::invoke, &pack) == 0)
            return Marsh::default_value();
        return m.value();
    }
    typename Marsh::OutType operator()(P1 p1, P2 p2) { return emit(p1, p2); }
};

}  // namespace SigC

// The host's shorthand for connecting a member function of this object.
#define CONNECT(SENDER, SLOT) (SENDER).connect(SigC::slot(*this, &SLOT))

#endif
