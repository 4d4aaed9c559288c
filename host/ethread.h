// The host's thread class.
#ifndef HOST_ETHREAD_H
#define HOST_ETHREAD_H

class eThread {
public:
    eThread();
    virtual ~eThread();
    // The thread's body.
    virtual void thread() = 0;

    // Starts a thread that calls thread(). 0 on success.
    int run(int prio = 0, int policy = 0);
    // Ends the thread and waits for it; returns at once when it never ran.
    // With sendSignal the host interrupts the thread's blocking calls (sleep,
    // waits) with SIGUSR1 until it has ended, so that a thread that tests a stop
    // request between its waits notices it at once.
    void kill(bool sendSignal = false);
    // Whether thread() is running; for the host (the plug-ins do not use it).
    bool thread_running() const;

private:
    eThread(const eThread&);
    eThread& operator=(const eThread&);

    struct State;
    State* state_;
};

#endif
