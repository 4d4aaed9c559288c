// How modal widgets are run. The receiver's front end (the terminal, a script, or
// a test) installs a driver; exec() of a widget hands the widget to it. Every
// message box shown is recorded, so that scripts and tests can read them.
#ifndef EMU_MODAL_H
#define EMU_MODAL_H

#include <string>
#include <vector>

class eWidget;
class eMessageBox;

namespace emu {

struct ShownBox {
    std::string text;
    std::string caption;
    int flags = 0;
    int defaultButton = 0;
    int timeout = 0;
};

class ModalDriver {
public:
    virtual ~ModalDriver() = default;
    // Runs until the widget is closed (eWidget::close and friends end the run).
    virtual void runModal(eWidget& widget) = 0;
};

// The driver in charge; null restores the default, which closes every modal
// widget at once with its default answer.
void setModalDriver(ModalDriver* driver);
ModalDriver* modalDriver();

std::vector<ShownBox> shownBoxes();
void clearShownBoxes();
// Called by eMessageBox when it is shown.
void recordShownBox(const eMessageBox& box);

}  // namespace emu

#endif
