// Signals and slots of the host, in the shape of the SigC 1.2 API.
//
// A slot bound to a member function of a SigC::Object (or anything derived from
// SigC::ObjectBase) is tracked: when that object is destroyed, every connection to
// its slots ends, and the destruction waits until calls already running on other
// threads have returned. Emitting on one thread while another connects, disconnects
// or destroys a tracked object is safe.
//
// Everything that is not a template is implemented by the host, so a plug-in that
// uses these classes leaves their symbols for the host to supply.
#ifndef HOST_SIGC_H
#define HOST_SIGC_H

#include <memory>
#include <type_traits>

namespace SigC {

class ObjectBase;

namespace detail {
// A type-erased callable; the derived templates live in the user's code.
struct CallableBase {
    virtual ~CallableBase();
};
template <class R, class... A>
struct Callable : CallableBase {
    virtual R call(A... args) = 0;
};
template <class T, class R, class... A>
struct MemberCallable final : Callable<R, A...> {
    MemberCallable(T* o, R (T::*m)(A...)) : obj(o), method(m) {}
    R call(A... args) override { return (obj->*method)(args...); }
    T* obj;
    R (T::*method)(A...);
};
template <class R, class... A>
struct FunctionCallable final : Callable<R, A...> {
    explicit FunctionCallable(R (*f)(A...)) : fn(f) {}
    R call(A... args) override { return fn(args...); }
    R (*fn)(A...);
};
struct ConnectionNode;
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
    Object() = default;
    ~Object() override = default;
};

// A handle to one connection; copying it does not copy the connection.
class Connection {
public:
    Connection() = default;
    explicit Connection(std::weak_ptr<detail::ConnectionNode> n) : node_(std::move(n)) {}
    void disconnect();
    bool connected() const;

private:
    std::weak_ptr<detail::ConnectionNode> node_;
};

// A slot: a callable and, when it is bound to a tracked object, that object.
class SlotBase {
public:
    SlotBase(std::shared_ptr<detail::CallableBase> c, ObjectBase* t) : callable_(std::move(c)), target_(t) {}
    const std::shared_ptr<detail::CallableBase>& callable() const { return callable_; }
    ObjectBase* target() const { return target_; }

private:
    std::shared_ptr<detail::CallableBase> callable_;
    ObjectBase* target_;
};

template <class R>
class Slot0 : public SlotBase {
public:
    using SlotBase::SlotBase;
};
template <class R, class P1>
class Slot1 : public SlotBase {
public:
    using SlotBase::SlotBase;
};
template <class R, class P1, class P2>
class Slot2 : public SlotBase {
public:
    using SlotBase::SlotBase;
};

namespace detail {
template <class T>
ObjectBase* trackedBase(T& obj)
{
    if constexpr (std::is_base_of<ObjectBase, T>::value)
        return static_cast<ObjectBase*>(&obj);
    else
        return nullptr;
}
}  // namespace detail

template <class T, class R>
Slot0<R> slot(T& obj, R (T::*m)())
{
    return Slot0<R>(std::make_shared<detail::MemberCallable<T, R>>(&obj, m), detail::trackedBase(obj));
}
template <class T, class R, class P1>
Slot1<R, P1> slot(T& obj, R (T::*m)(P1))
{
    return Slot1<R, P1>(std::make_shared<detail::MemberCallable<T, R, P1>>(&obj, m), detail::trackedBase(obj));
}
template <class T, class R, class P1, class P2>
Slot2<R, P1, P2> slot(T& obj, R (T::*m)(P1, P2))
{
    return Slot2<R, P1, P2>(std::make_shared<detail::MemberCallable<T, R, P1, P2>>(&obj, m),
                            detail::trackedBase(obj));
}
template <class R>
Slot0<R> slot(R (*f)())
{
    return Slot0<R>(std::make_shared<detail::FunctionCallable<R>>(f), nullptr);
}
template <class R, class P1>
Slot1<R, P1> slot(R (*f)(P1))
{
    return Slot1<R, P1>(std::make_shared<detail::FunctionCallable<R, P1>>(f), nullptr);
}
template <class R, class P1, class P2>
Slot2<R, P1, P2> slot(R (*f)(P1, P2))
{
    return Slot2<R, P1, P2>(std::make_shared<detail::FunctionCallable<R, P1, P2>>(f), nullptr);
}

// The host's connection list. Emission calls every live connection in the order
// they were made; a connection made during an emission is called from the next one.
class SignalBase {
public:
    SignalBase();
    SignalBase(const SignalBase&) = delete;
    SignalBase& operator=(const SignalBase&) = delete;
    ~SignalBase();

    // Number of live connections.
    int size() const;
    void clear();

protected:
    Connection connectSlot(const SlotBase& s);
    using Invoker = void (*)(detail::CallableBase*, void* args);
    void emitWith(Invoker invoke, void* args);

private:
    struct List;
    List* list_;
};

template <class R>
class Signal0 : public SignalBase {
public:
    Connection connect(const Slot0<R>& s) { return connectSlot(s); }
    void emit()
    {
        emitWith([](detail::CallableBase* c, void*) { static_cast<detail::Callable<R>*>(c)->call(); }, nullptr);
    }
    void operator()() { emit(); }
};

template <class R, class P1>
class Signal1 : public SignalBase {
public:
    Connection connect(const Slot1<R, P1>& s) { return connectSlot(s); }
    void emit(P1 p1)
    {
        emitWith(
            [](detail::CallableBase* c, void* a) {
                static_cast<detail::Callable<R, P1>*>(c)->call(*static_cast<typename std::remove_reference<P1>::type*>(a));
            },
            const_cast<void*>(static_cast<const void*>(&p1)));
    }
    void operator()(P1 p1) { emit(p1); }
};

template <class R, class P1, class P2>
class Signal2 : public SignalBase {
public:
    Connection connect(const Slot2<R, P1, P2>& s) { return connectSlot(s); }
    void emit(P1 p1, P2 p2)
    {
        struct Args {
            typename std::remove_reference<P1>::type* a1;
            typename std::remove_reference<P2>::type* a2;
        } args{&p1, &p2};
        emitWith(
            [](detail::CallableBase* c, void* a) {
                Args* v = static_cast<Args*>(a);
                static_cast<detail::Callable<R, P1, P2>*>(c)->call(*v->a1, *v->a2);
            },
            &args);
    }
    void operator()(P1 p1, P2 p2) { emit(p1, p2); }
};

}  // namespace SigC

// The host's shorthand for connecting a member function of this object.
#define CONNECT(SENDER, SLOT) (SENDER).connect(SigC::slot(*this, &SLOT))

#endif
