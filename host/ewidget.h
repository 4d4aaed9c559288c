// The host's widgets, in the part the plug-ins use: windows that are shown,
// hidden, moved and run modally, message boxes, and the focus.
#ifndef HOST_EWIDGET_H
#define HOST_EWIDGET_H

#include "host/estring.h"
#include "host/sigc.h"

struct ePoint {
    ePoint() : x(0), y(0) {}
    ePoint(int px, int py) : x(px), y(py) {}
    int x;
    int y;
};

class eWidget : public SigC::Object {
public:
    explicit eWidget(const eString& title = eString());
    virtual ~eWidget();

    void show();
    void hide();
    bool isVisible() const;
    void move(const ePoint& position);
    ePoint getPosition() const;
    const eString& getText() const;
    void setText(const eString& text);

    // Runs the widget modally until accept(), reject() or close() ends it;
    // returns the value it was closed with.
    int exec();
    void accept();
    void reject();
    void close(int result);
    bool isModalRunning() const;

private:
    eWidget(const eWidget&);
    eWidget& operator=(const eWidget&);

    struct State;
    State* state_;
};

// The widget that has the focus; the host's setup windows put it here.
extern eWidget* currentFocus;

class eMessageBox : public eWidget {
public:
    enum {
        btOK = 1,
        btCancel = 2,
        btYes = 4,
        btNo = 8,
        iconInfo = 16,
        iconWarning = 32,
        iconQuestion = 64,
        iconError = 128
    };
    eMessageBox(eString message, eString caption, int flags = btOK, int def = btOK, int timeout = 0);
    virtual ~eMessageBox();

    const eString& getMessage() const { return message_; }
    const eString& getCaption() const { return caption_; }
    int getFlags() const { return flags_; }
    int getDefault() const { return default_; }
    int getTimeout() const { return timeout_; }

private:
    eString message_;
    eString caption_;
    int flags_;
    int default_;
    int timeout_;
};

#endif
