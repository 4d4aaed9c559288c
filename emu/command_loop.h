// The receiver's front end: commands read from the terminal or a script, and
// modal windows run inside that same reading loop (a box stays open until the
// user or the script closes it).
#ifndef EMU_COMMAND_LOOP_H
#define EMU_COMMAND_LOOP_H

#include <cstdio>
#include <string>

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
    bool readLine(std::string& line);
    void drawModal(eWidget& widget);
    void printHelp();

    Receiver& receiver_;
    FILE* in_;
    FILE* out_;
    bool interactive_;
    bool quitting_ = false;
    eWidget* modal_ = nullptr;  // the innermost open modal window
};

}  // namespace emu

#endif
