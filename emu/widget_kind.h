// What kind of host widget an object is. The front end asks the host's own
// record instead of the C++ type information: a plug-in's windows derive from the
// host's and may be built without type information, as on a box, so that a
// dynamic_cast on them would fail.
#ifndef EMU_WIDGET_KIND_H
#define EMU_WIDGET_KIND_H

class eWidget;
class eMessageBox;
class eSetupWindow;

namespace emu {

enum class WidgetKind { plain, messageBox, setupWindow };

// Recorded by the host's constructors; forgotten when the widget is destroyed.
void setWidgetKind(const eWidget* widget, WidgetKind kind);
WidgetKind widgetKind(const eWidget* widget);

// The widget as that kind, or null when it is another (or null).
eMessageBox* asMessageBox(eWidget* widget);
eSetupWindow* asSetupWindow(eWidget* widget);

}  // namespace emu

#endif
