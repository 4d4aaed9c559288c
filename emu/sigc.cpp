// The host's signal layer.
//
// Every connection is a shared node held by the signal's list and, weakly, by the
// tracked object that owns the slot and by the Connection handles given out.
// A slot shares its callable with its copies and with the nodes it was connected
// to. Emission takes a snapshot of the list and marks each node busy while its
// slot runs. Destroying the tracked object kills its nodes and then waits until no
// other thread is still inside one of them, so a slot never runs on a destroyed
// object. A thread that destroys the object from within one of its own slots does
// not wait for itself.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/sigc.h"

namespace SigC {

namespace detail {

CallableBase::~CallableBase() = default;

struct ConnectionNode {
    std::shared_ptr<CallableBase> callable;
    std::mutex mutex;
    std::condition_variable idle;
    bool alive = true;
    std::vector<std::thread::id> callers;  // threads inside the slot now

    // Marks the node dead; waits for callers on other threads when asked. The
    // callable is released at once when nobody is inside it, so that code of a
    // library that is unloaded after its objects are gone is never run again.
    void kill(bool waitForCallers)
    {
        std::shared_ptr<CallableBase> drop;
        std::unique_lock<std::mutex> lock(mutex);
        alive = false;
        if (waitForCallers) {
            const auto self = std::this_thread::get_id();
            idle.wait(lock, [&] {
                return std::all_of(callers.begin(), callers.end(), [&](std::thread::id t) { return t == self; });
            });
        }
        if (callers.empty())
            drop = std::move(callable);
        lock.unlock();
    }
};

}  // namespace detail

using detail::ConnectionNode;

struct ObjectBase::Tracker {
    std::mutex mutex;
    std::vector<std::weak_ptr<ConnectionNode>> nodes;
};

ObjectBase::ObjectBase() : tracker_(new Tracker) {}
ObjectBase::ObjectBase(const ObjectBase&) : tracker_(new Tracker) {}
ObjectBase& ObjectBase::operator=(const ObjectBase&) { return *this; }

ObjectBase::~ObjectBase()
{
    std::vector<std::weak_ptr<ConnectionNode>> nodes;
    {
        std::lock_guard<std::mutex> lock(tracker_->mutex);
        nodes.swap(tracker_->nodes);
    }
    for (auto& weak : nodes)
        if (auto node = weak.lock())
            node->kill(true);
    delete tracker_;
}

struct SlotBase::Rep {
    std::shared_ptr<detail::CallableBase> callable;
    ObjectBase* target;
};

SlotBase::SlotBase(detail::CallableBase* callable, ObjectBase* target)
    : rep_(new Rep{std::shared_ptr<detail::CallableBase>(callable), target})
{
}

SlotBase::SlotBase(const SlotBase& other) : rep_(new Rep(*other.rep_)) {}

SlotBase& SlotBase::operator=(const SlotBase& other)
{
    *rep_ = *other.rep_;
    return *this;
}

SlotBase::~SlotBase() { delete rep_; }

struct Connection::Link {
    std::weak_ptr<ConnectionNode> node;
};

Connection::Connection(const Connection& other) : link_(other.link_ ? new Link(*other.link_) : nullptr) {}

Connection& Connection::operator=(const Connection& other)
{
    if (this != &other) {
        Link* copy = other.link_ ? new Link(*other.link_) : nullptr;
        delete link_;
        link_ = copy;
    }
    return *this;
}

Connection::~Connection() { delete link_; }

void Connection::disconnect()
{
    if (!link_)
        return;
    if (auto node = link_->node.lock())
        node->kill(false);
}

bool Connection::connected() const
{
    auto node = link_ ? link_->node.lock() : nullptr;
    if (!node)
        return false;
    std::lock_guard<std::mutex> lock(node->mutex);
    return node->alive;
}

struct SignalBase::List {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<ConnectionNode>> nodes;

    void prune()
    {
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                                   [](const std::shared_ptr<ConnectionNode>& n) {
                                       std::lock_guard<std::mutex> lock(n->mutex);
                                       return !n->alive;
                                   }),
                    nodes.end());
    }
};

SignalBase::SignalBase() : list_(new List) {}

SignalBase::~SignalBase()
{
    clear();
    delete list_;
}

int SignalBase::size() const
{
    std::lock_guard<std::mutex> lock(list_->mutex);
    int n = 0;
    for (auto& node : list_->nodes) {
        std::lock_guard<std::mutex> nodeLock(node->mutex);
        n += node->alive ? 1 : 0;
    }
    return n;
}

void SignalBase::clear()
{
    std::vector<std::shared_ptr<ConnectionNode>> nodes;
    {
        std::lock_guard<std::mutex> lock(list_->mutex);
        nodes.swap(list_->nodes);
    }
    for (auto& node : nodes)
        node->kill(false);
}

Connection SignalBase::connectSlot(const SlotBase& s)
{
    auto node = std::make_shared<ConnectionNode>();
    node->callable = s.rep_->callable;
    if (ObjectBase* target = s.rep_->target) {
        std::lock_guard<std::mutex> lock(target->tracker_->mutex);
        auto& nodes = target->tracker_->nodes;
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                                   [](const std::weak_ptr<ConnectionNode>& w) { return w.expired(); }),
                    nodes.end());
        nodes.push_back(node);
    }
    {
        std::lock_guard<std::mutex> lock(list_->mutex);
        list_->prune();
        list_->nodes.push_back(node);
    }
    return Connection(new Connection::Link{node});
}

int SignalBase::emitWith(Invoker invoke, void* pack)
{
    std::vector<std::shared_ptr<ConnectionNode>> snapshot;
    {
        std::lock_guard<std::mutex> lock(list_->mutex);
        snapshot = list_->nodes;
    }
    const auto self = std::this_thread::get_id();
    int calls = 0;
    for (auto& node : snapshot) {
        {
            std::lock_guard<std::mutex> lock(node->mutex);
            if (!node->alive)
                continue;
            node->callers.push_back(self);
        }
        struct Leave {
            ConnectionNode& n;
            std::thread::id id;
            ~Leave()
            {
                std::lock_guard<std::mutex> lock(n.mutex);
                n.callers.erase(std::find(n.callers.begin(), n.callers.end(), id));
                n.idle.notify_all();
            }
        } leave{*node, self};
        ++calls;
        if (invoke(node->callable.get(), pack))
            break;
    }
    return calls;
}

}  // namespace SigC
