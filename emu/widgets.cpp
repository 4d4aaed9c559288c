// Windows and message boxes. What a window looks like and how a modal run reads
// its input belong to the front end (velmhost/, through emu/modal.h); this file
// keeps the state.
#include <atomic>
#include <map>
#include <mutex>

#include "emu/modal.h"
#include "emu/widget_kind.h"
#include "host/ewidget.h"
#include "host/setup.h"

// Cleared when the focused widget is destroyed, so it never points at a destroyed widget.
eWidget* currentFocus = nullptr;

namespace emu {
namespace {
std::mutex kindsMutex;
std::map<const eWidget*, WidgetKind>& kinds()
{
    // Allocated once and never destroyed, so widgets destroyed late can still be forgotten.
    static auto* m = new std::map<const eWidget*, WidgetKind>;
    return *m;
}
}  // namespace

void setWidgetKind(const eWidget* widget, WidgetKind kind)
{
    std::lock_guard<std::mutex> lock(kindsMutex);
    // Only non-plain kinds are stored; setting plain removes the record, which is how a destroyed
    // widget is forgotten and a later widget at the same address does not inherit its kind.
    if (kind == WidgetKind::plain)
        kinds().erase(widget);
    else
        kinds()[widget] = kind;
}

WidgetKind widgetKind(const eWidget* widget)
{
    std::lock_guard<std::mutex> lock(kindsMutex);
    auto it = kinds().find(widget);
    return it == kinds().end() ? WidgetKind::plain : it->second;
}

eMessageBox* asMessageBox(eWidget* widget)
{
    return widgetKind(widget) == WidgetKind::messageBox ? static_cast<eMessageBox*>(widget) : nullptr;
}

eSetupWindow* asSetupWindow(eWidget* widget)
{
    return widgetKind(widget) == WidgetKind::setupWindow ? static_cast<eSetupWindow*>(widget) : nullptr;
}
}  // namespace emu

struct eWidget::State {
    eString title;
    bool visible = false;
    ePoint position;
    bool modal = false;
    int result = 0;
};

eWidget::eWidget(const eString& title) : state_(new State) { state_->title = title; }

eWidget::~eWidget()
{
    if (currentFocus == this)
        currentFocus = nullptr;
    // The eWidget destructor runs last, after eMessageBox's and eSetupWindow's, so the kind is
    // kept until then.
    emu::setWidgetKind(this, emu::WidgetKind::plain);
    delete state_;
}

void eWidget::show()
{
    state_->visible = true;
    // A message box is recorded each time it is shown, so showing it twice records it twice.
    if (auto* box = emu::asMessageBox(this))
        emu::recordShownBox(*box);
}

void eWidget::hide() { state_->visible = false; }
bool eWidget::isVisible() const { return state_->visible; }
void eWidget::move(const ePoint& position) { state_->position = position; }
ePoint eWidget::getPosition() const { return state_->position; }
const eString& eWidget::getText() const { return state_->title; }
void eWidget::setText(const eString& text) { state_->title = text; }

int eWidget::exec()
{
    state_->modal = true;
    // The result is reset before the driver runs, so a driver that never calls close returns 0.
    state_->result = 0;
    emu::modalDriver()->runModal(*this);
    state_->modal = false;
    return state_->result;
}

void eWidget::accept() { close(0); }
void eWidget::reject() { close(-1); }

void eWidget::close(int result)
{
    state_->result = result;
    // Only records the result and clears the flag isModalRunning reports; the driver ends its run
    // on that.
    state_->modal = false;
}

bool eWidget::isModalRunning() const { return state_->modal; }

eMessageBox::eMessageBox(eString message, eString caption, int flags, int def, int timeout)
    : eWidget(caption), message_(std::move(message)), caption_(std::move(caption)), flags_(flags), default_(def),
      timeout_(timeout)
{
    emu::setWidgetKind(this, emu::WidgetKind::messageBox);
}

eMessageBox::~eMessageBox() = default;

namespace emu {
namespace {

class CloseAtOnce : public ModalDriver {
public:
    void runModal(eWidget& widget) override
    {
        auto* box = asMessageBox(&widget);
        // A message box answers its default button; any other widget answers 0.
        widget.close(box ? box->getDefault() : 0);
    }
};

std::mutex boxesMutex;
std::vector<ShownBox>& boxes()
{
    static std::vector<ShownBox> v;
    return v;
}

// Atomic so that the driver may be set on one thread while exec reads it on another; null means
// the fallback.
std::atomic<ModalDriver*> driver{nullptr};

}  // namespace

void setModalDriver(ModalDriver* d) { driver = d; }

ModalDriver* modalDriver()
{
    static CloseAtOnce fallback;
    ModalDriver* d = driver;
    return d ? d : &fallback;
}

std::vector<ShownBox> shownBoxes()
{
    std::lock_guard<std::mutex> lock(boxesMutex);
    // Returns a copy taken under the lock, so callers read it without holding the mutex.
    return boxes();
}

void clearShownBoxes()
{
    std::lock_guard<std::mutex> lock(boxesMutex);
    boxes().clear();
}

void recordShownBox(const eMessageBox& box)
{
    std::lock_guard<std::mutex> lock(boxesMutex);
    boxes().push_back({box.getMessage(), box.getCaption(), box.getFlags(), box.getDefault(), box.getTimeout()});
}

}  // namespace emu
