// Inside the toolkit: the Qt widgets behind the controls, and the helpers that
// turn Qt input into the controls' events.
#pragma once

#include <QColor>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <string>

#include "toolkit.h"

namespace qtk::detail {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline std::string ss(const QString& s) { return s.toStdString(); }

QColor toQColor(Color c);
// The stand-in face for a design font, at its pixel size less shrinkPx.
QFont toQFont(const Font& f, int shrinkPx = 0);
// Where a frame draws its caption, over its top border.
QRect frameCaptionRect(const QFontMetrics& fm, const QString& caption);
// Sets the colour of each role in the widget's own palette.
void setRoleColor(QWidget* w, std::initializer_list<QPalette::ColorRole> roles, Color c);
int16_t buttonBits(Qt::MouseButtons b);
int16_t shiftBits(Qt::KeyboardModifiers m);

// The control behind a toolkit widget; cleared when the control goes first.
struct OwnedWidget {
    Control* owner = nullptr;
};

// Sends a mouse event to its control, or to the control holding the capture.
void routeMouse(QWidget* from, Control* owner, int kind, QMouseEvent* e);

// Called by doEvents before it runs the queued events: holds back the forms'
// repaints that fall within one display frame of the last ones let through.
void pacePaints();
// True within a display frame of the last pump: what only shows on screen
// may then wait for the frame's repaint.
bool pumpingFast();
// The label's caption goes to its widget before the next repaint of any form
// or at the end of the display frame, whichever comes first; forgetCaption
// takes a label that goes, or that caught up, off the list.
void deferCaption(Label* l);
void forgetCaption(Label* l);

// A Qt widget that reports focus changes (and, when asked, mouse input) to
// its control.
template <class Base>
class Hooked : public Base, public OwnedWidget {
public:
    using Base::Base;
    bool forwardMouse = false;

protected:
    void focusInEvent(QFocusEvent* e) override {
        Base::focusInEvent(e);
        if (owner) {
            Control* o = owner;
            guarded([o] { o->raiseGotFocus(); });
        }
    }
    void focusOutEvent(QFocusEvent* e) override {
        Base::focusOutEvent(e);
        if (owner) {
            Control* o = owner;
            guarded([o] { o->raiseLostFocus(); });
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!forwardMouse) return Base::mousePressEvent(e);
        routeMouse(this, owner, 0, e);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!forwardMouse) return Base::mouseMoveEvent(e);
        routeMouse(this, owner, 1, e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!forwardMouse) return Base::mouseReleaseEvent(e);
        routeMouse(this, owner, 2, e);
    }
};

}  // namespace qtk::detail
