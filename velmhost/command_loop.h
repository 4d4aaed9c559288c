// The receiver's front end: commands read from the terminal or a script, and
// modal windows run inside that same reading loop (a box stays open until the
// user or the script closes it).
#ifndef VELMHOST_COMMAND_LOOP_H
#define VELMHOST_COMMAND_LOOP_H

#include <cstdio>
#include <string>
#include <vector>

#include "emu/modal.h"

namespace emu {

class Receiver;

class CommandLoop : public ModalDriver {
public:
    // 'interactive': a person types (prompts, drawn boxes); otherwise a script.
    CommandLoop(Receiver& receiver, FILE* input, FILE* output, bool interactive);
    ~CommandLoop() override;

    // Reads and runs commands until "quit" or the end of the input.
    void run();
    void runModal(eWidget& widget) override;

private:
    // Runs one command line; false when it asks to quit.
    bool execute(const std::string& line);
    // The commands of an open setup window; false when 'cmd' is none of them.
    bool executeWindowCommand(const std::string& cmd, const std::string& rest);
    bool readLine(std::string& line);
    void drawModal(eWidget& widget);
    void printHelp();
    eWidget* innermost() const { return stack_.empty() ? nullptr : stack_.back(); }

    Receiver& receiver_;
    FILE* in_;
    FILE* out_;
    bool interactive_;
    bool quitting_ = false;
    bool redraw_ = false;           // a command changed the innermost window
    unsigned long modalRuns_ = 0;   // modal runs begun so far
    std::vector<eWidget*> stack_;  // the open modal windows, innermost last
};

}  // namespace emu

#endif
