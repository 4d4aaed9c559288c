// A one-byte flag that threads set and read without a lock. Where the compiler
// has C++11 atomics it is std::atomic<bool>; otherwise it is a byte read and
// written with full memory barriers around each access: the compiler's atomic
// built-ins (gcc 4.7 and later, clang), its __sync_synchronize (gcc 4.1 to
// 4.6), or PowerPC's "sync" instruction (gcc 3.4, which has neither). The
// barriers order everything written before a store before the store, and
// everything read after a load after it, as sequentially consistent atomics do.
#ifndef EPG_ATOMIC_FLAG_H
#define EPG_ATOMIC_FLAG_H

#if __cplusplus >= 201103L

#include <atomic>

typedef std::atomic<bool> AtomicFlag;

#else

class AtomicFlag {
public:
    AtomicFlag() : value_(0) {}
    explicit AtomicFlag(bool value) : value_(value ? 1 : 0) {}

    bool load() const
    {
#if defined(__ATOMIC_SEQ_CST)
        return __atomic_load_n(&value_, __ATOMIC_SEQ_CST) != 0;
#else
        barrier();
        const bool value = value_ != 0;
        barrier();
        return value;
#endif
    }
    void store(bool value)
    {
#if defined(__ATOMIC_SEQ_CST)
        __atomic_store_n(&value_, static_cast<unsigned char>(value ? 1 : 0), __ATOMIC_SEQ_CST);
#else
        barrier();
        value_ = value ? 1 : 0;
        barrier();
#endif
    }
    operator bool() const { return load(); }
    bool operator=(bool value)
    {
        store(value);
        return value;
    }

private:
#if !defined(__ATOMIC_SEQ_CST)
    static void barrier()
    {
#if defined(__GNUC__) && (__GNUC__ > 4 || (__GNUC__ == 4 && __GNUC_MINOR__ >= 1))
        __sync_synchronize();
#elif defined(__GNUC__) && (defined(__powerpc__) || defined(__PPC__))
        __asm__ __volatile__("sync" : : : "memory");
#else
#error "no memory barrier known for this compiler and processor"
#endif
    }
#endif

    volatile unsigned char value_;

    AtomicFlag(const AtomicFlag&);
    AtomicFlag& operator=(const AtomicFlag&);
};

#endif

#endif
