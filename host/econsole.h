// The host's command runner: one command line run by the shell as a child process.
#ifndef HOST_ECONSOLE_H
#define HOST_ECONSOLE_H

#include "host/estring.h"
#include "host/sigc.h"

class eConsoleAppContainer : public SigC::Object {
public:
    // Starts the command at once.
    explicit eConsoleAppContainer(const eString& command);
    // Ends the command if it still runs.
    virtual ~eConsoleAppContainer();

    // Ends the command and everything it started.
    void kill();
    bool running() const;

    // Emitted once, on a host thread, when the command has ended: its exit status,
    // or -1 when it could not be started. A command that ends before anything is
    // connected is reported to the first connection.
    SigC::Signal1<void, int> appClosed;

private:
    eConsoleAppContainer(const eConsoleAppContainer&);
    eConsoleAppContainer& operator=(const eConsoleAppContainer&);

    struct Process;
    Process* process_;
};

#endif
