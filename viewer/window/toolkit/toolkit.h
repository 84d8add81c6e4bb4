// The window toolkit the viewer's windows are built from, on Qt Widgets.
//
// A window is a class derived from qtk::Form; its controls are members that
// name their container and their design place (left, top, width, height in
// the container's current scale: twips unless the container is a picture box
// switched to pixels; 15 twips are one pixel). Containers are declared before
// the controls they hold. Handlers are std::function members, set once.
//
//   class Form1 : public qtk::Form {
//   public:
//       Form1() {
//           setCaption("Quarrow Tamsel 1.0");
//           setBorderStyle(qtk::FormBorder::FixedSingle);
//           setMaxButton(false);
//           setClientSize(12510, 8400);                 // twips
//           setStartUpPosition(qtk::StartUpPosition::CenterScreen);
//           picShowAVI.setAutoSize(true);
//           picShowAVI.setAutoRedraw(true);
//           onLoad = [this] { Form_Load(); };
//           onQueryUnload = [this](int16_t& cancel, int16_t mode) { Form_QueryUnload(cancel, mode); };
//           imgFile.onClick = [this] { imgFile_Click(); };
//           picShowAVI.onMouseDown = [this](int16_t b, int16_t s, float x, float y) { ... };
//           HS1.onChange = [this] { HS1_Change(); };
//           tmrControlDisplay.onTimer = [this] { tmrControlDisplay_Timer(); };
//       }
//       qtk::Frame fraBox{*this, 2520, 1080, 8970, 5415, "", 0};   // no border
//       qtk::PictureBox picBase{fraBox, 0, 0, 7710, 4800};
//       qtk::PictureBox picShowAVI{picBase, 0, 0, 5505, 3705};
//       qtk::Shape ShaRect{picShowAVI, 720, 360, 1155, 1605};
//       qtk::HScrollBar HS1{fraBox, 330, 4890, 4350, 300};
//       qtk::Image imgFile{*this, 495, 7215, 555, 795};
//       qtk::Timer tmrControlDisplay{*this};
//       qtk::CommonDialog dlgOpenAVI;                    // common_dialog.h
//   };
//
//   Form1 form; form.show();       // runs onLoad first, then shows (modeless)
//   return qtk::runApplication();  // event loop; ends when the last form unloads
//
// A window that is unloaded and shown again must start from its design
// values: create its controls in createControls() (called before every load)
// and drop them in destroyControls() (after every unload), e.g. in a
// std::unique_ptr<Ui> holding the controls; fields of the form itself survive.
//
// Mouse handlers get (button, shift, x, y): button bit 1 = left, 2 = right,
// 4 = middle (on a move: the buttons held); shift bit 1 = Shift, 2 = Ctrl,
// 4 = Alt; x, y in the control's own scale (picture box) or its container's
// (image). While a button is held the pressed control keeps receiving moves
// and the release, with coordinates outside its area.
//
// Failures thrown out of a handler are caught at the event's edge and shown
// in a message box (see setUnhandledFailureHandler), never thrown into Qt.
#pragma once

#include <QImage>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common_dialog.h"
#include "failure.h"
#include "services.h"

class QWidget;
class QPainter;
class QTimer;

namespace qtk {

// ---------------------------------------------------------------- basics

inline constexpr double kTwipsPerPixel = 15.0;

// Scale modes of a picture box.
inline constexpr int16_t kScaleTwips = 1;
inline constexpr int16_t kScalePixels = 3;

// Mouse pointers.
inline constexpr int16_t kPointerDefault = 0;
inline constexpr int16_t kPointerCrosshair = 2;
inline constexpr int16_t kPointerHourglass = 11;

// Mouse buttons and shift state bits.
inline constexpr int16_t kLeftButton = 1;
inline constexpr int16_t kRightButton = 2;
inline constexpr int16_t kMiddleButton = 4;
inline constexpr int16_t kShiftMask = 1;
inline constexpr int16_t kCtrlMask = 2;
inline constexpr int16_t kAltMask = 4;

// Unload modes passed to a form's close query handler.
inline constexpr int16_t kUnloadControlMenu = 0;  // the user closed the window
inline constexpr int16_t kUnloadCode = 1;         // the program unloaded it

inline constexpr int32_t kErrInvalidPropertyValue = 380;

// Colours as 0x00BBGGRR; the system colours below are looked up in the
// application's palette when used.
using Color = uint32_t;
constexpr Color rgb(int r, int g, int b) {
    return static_cast<Color>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr Color kSysWindowText = 0x80000008;
inline constexpr Color kSysWindowBackground = 0x80000005;
inline constexpr Color kSysButtonFace = 0x8000000F;
inline constexpr Color kSysButtonText = 0x80000012;
inline constexpr Color kBlack = 0x000000;
inline constexpr Color kWhite = 0xFFFFFF;

// A font by name and point size (at 96 dots per inch). Arial and MS Sans
// Serif are shown in faces that stand in for them, loaded from their files:
// Liberation Sans and DejaVu Sans Condensed (Debian's fonts-liberation and
// fonts-dejavu-extra); any other name is looked up as it is.
struct Font {
    std::string name = "MS Sans Serif";
    double size = 8.25;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

// A rectangle in a picture box's scale: left, top, width, height.
struct RectF {
    float x = 0, y = 0, w = 0, h = 0;
};

int twipsToPixels(double twips);  // rounded to the nearest pixel

// The stand-in font files that could not be loaded (none when all are there).
// Needs the application object.
std::vector<std::string> missingFontFiles();

// Reads a JPEG or bitmap file (or a Qt resource ":/..."). Throws Failure 53
// "File not found" when there is no such file and 481 "Invalid picture" when
// it cannot be decoded.
QImage readPictureFile(const std::string& path);

// Runs the queued events, then returns.
void doEvents();

// Installs the Qt message box and file dialogs as the process's Modal.
void installQtModal();
// The name filters a Qt file dialog gets for "Desc|pattern|Desc|pattern":
// "Desc (pattern)" each, the pattern made case-insensitive.
std::vector<std::string> nameFilters(const std::string& filter);

// What happens to a failure that escapes a handler. The default shows a
// critical message box with the error number and description.
void setUnhandledFailureHandler(std::function<void(const std::exception&)> handler);
// Runs fn, passing whatever it throws to the unhandled-failure handler.
void guarded(std::function<void()> fn);

class Form;
class Control;

// The keyboard focus moves through these controls in this order (Tab).
void setTabOrder(std::initializer_list<Control*> controls);

// Mouse capture: while a control holds it, every mouse move and release
// (wherever the pointer is) goes to it, in its own coordinates.
void setCapture(Control& c);
void releaseCapture();
Control* captureControl();

// ---------------------------------------------------------------- containers

// Something controls are placed in: a form, a frame or a picture box.
class Container {
public:
    virtual ~Container() = default;
    // The widget the children are parented to.
    virtual QWidget* clientWidget() const = 0;
    // Twips per unit of this container's current scale (15 in pixels, 1 in twips).
    virtual double unitTwips() const { return 1.0; }
    // Pixel offset of the client area's origin inside clientWidget().
    virtual int clientOriginPx() const { return 0; }
    virtual Form& form() = 0;
};

// ---------------------------------------------------------------- controls

using MouseHandler = std::function<void(int16_t button, int16_t shift, float x, float y)>;

// A control placed in a container. Left/Top/Width/Height are in the
// container's current scale; the value set is kept exactly as given (the
// widget itself sits on the nearest pixel).
class Control {
public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    float left() const;
    float top() const;
    float width() const;
    float height() const;
    void setLeft(float v);
    void setTop(float v);
    void setWidth(float v);
    void setHeight(float v);
    void move(float left, float top);
    void move(float left, float top, float width, float height);

    bool visible() const;  // the control's own Visible setting
    void setVisible(bool v);
    void show() { setVisible(true); }
    void hide() { setVisible(false); }
    bool enabled() const;
    void setEnabled(bool e);
    // Gives the control the input focus when it can take it; otherwise nothing.
    void setFocus();
    bool hasFocus() const;

    int16_t mousePointer() const { return pointer_; }
    void setMousePointer(int16_t p);

    void setFont(const Font& f);
    Font font() const;
    // Where the stand-in face cannot set a designed text inside the control's
    // box at the design size, the control shows its font this many pixels
    // smaller; font() still reports the design size.
    void setFontShrink(int pixels);
    int fontShrink() const { return shrink_; }

    Container& container() const { return parent_; }
    QWidget* widget() const;

    std::function<void()> onGotFocus;
    std::function<void()> onLostFocus;

    // Called by the toolkit's widgets.
    void raiseGotFocus();
    void raiseLostFocus();

protected:
    Control(Container& parent, QWidget* w, float left, float top, float width, float height);
    // Geometry kept in twips.
    double leftTw() const { return l_; }
    double topTw() const { return t_; }
    double widthTw() const { return w_; }
    double heightTw() const { return h_; }
    void setGeometryTw(double l, double t, double w, double h);
    // Expires when the control goes: a handler may unload the form whose
    // controls it belongs to, and the caller must not touch them afterwards.
    std::weak_ptr<char> lifeToken() const { return life_; }
    // Raises down, move or up (kind 0, 1, 2) with x, y already in the right
    // scale, and a click after a left press and release inside the control.
    void raiseMouse(int kind, int16_t button, int16_t shift, float x, float y, bool inside, MouseHandler down,
                    MouseHandler move, MouseHandler up, std::function<void()> click);
    // For self-sizing controls: the widget's pixel size becomes the size.
    void takeWidgetSize(int wPx, int hPx);
    virtual void sizeChanged() {}
    // A control whose widget lags behind it (lagging_ set) brings the widget
    // up to date in catchUp(); the widget and the size are read only after.
    virtual void catchUp() {}
    bool lagging_ = false;

private:
    Container& parent_;
    QPointer<QWidget> widget_;
    double l_ = 0, t_ = 0, w_ = 0, h_ = 0;
    int16_t pointer_ = kPointerDefault;
    Font font_;
    bool fontSet_ = false;
    int shrink_ = 0;
    std::shared_ptr<char> life_ = std::make_shared<char>();
    bool pressedLeft_ = false;

public:
    // Mouse input routed by the toolkit: kind 0 down, 1 move, 2 up; the
    // position in pixels of this control's widget.
    virtual void mouseInput(int kind, int16_t button, int16_t shift, double xPx, double yPx);
    // Puts the widget where the control's place says; the toolkit calls it
    // when the container's inside has moved.
    void place();
};

// A picture box: a picture, a kept image that drawing goes to (automatic
// redraw on) or the screen alone (off), stretched painting, clear, box
// outlines, a focus rectangle, saving, scale modes, pointers, mouse events.
class PictureBox : public Control, public Container {
public:
    PictureBox(Container& parent, float left, float top, float width, float height);
    ~PictureBox() override;

    // Appearance. Border style 0 none, 1 fixed single.
    int16_t borderStyle() const { return border_; }
    void setBorderStyle(int16_t b);
    Color backColor() const { return back_; }
    void setBackColor(Color c);
    Color foreColor() const { return fore_; }
    void setForeColor(Color c) { fore_ = c; }
    int16_t drawWidth() const { return drawWidth_; }
    void setDrawWidth(int16_t w);
    bool autoSize() const { return autoSize_; }
    void setAutoSize(bool a);
    bool autoRedraw() const { return autoRedraw_; }
    void setAutoRedraw(bool a);

    // The picture. Loading clears the kept image to background + picture; a
    // self-sizing box takes the picture's natural size. Throws Failure 53/481.
    void loadPicture(const std::string& path);
    void setPicture(const QImage& img);
    void clearPicture();
    bool hasPicture() const { return !picture_.isNull(); }
    const QImage& picture() const { return picture_; }

    // Scale of this box's inside (its drawing, mouse events and its children).
    int16_t scaleMode() const { return scaleMode_; }
    void setScaleMode(int16_t m);
    float scaleWidth() const;   // inner width in this box's scale
    float scaleHeight() const;

    // Paints the rectangle src of the picture stretched into dst of the box,
    // each direction by its own factor, smoothly. Both in this box's scale.
    void paintPicture(RectF dst, RectF src);
    // Clears the drawing: the kept image back to background + picture.
    void cls();
    // A box outline from (x1, y1) to (x2, y2), far edges excluded, in the
    // colour given (or ForeColor), DrawWidth pixels wide.
    void lineBox(float x1, float y1, float x2, float y2, Color c);
    void lineBox(float x1, float y1, float x2, float y2) { lineBox(x1, y1, x2, y2, fore_); }
    // A dotted rectangle in pixels, drawn by exclusive-or on the screen only
    // (never into the kept image): the same rectangle twice removes it; an
    // empty one draws nothing. Right and bottom are far edges.
    void drawFocusRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Writes the kept image as a 24-bit bitmap file of the program's own
    // (writeOwnFile: a link at the path is replaced, never written through).
    // Throws Failure.
    void savePicture(const std::string& path) const;
    // Repaints from the kept image: drawing made with automatic redraw off
    // (and focus rectangles) disappears.
    void refresh();

    MouseHandler onMouseDown, onMouseMove, onMouseUp;
    std::function<void()> onClick;

    // For tests: the kept image, and what the box shows itself (kept image
    // plus screen-only drawing, without child controls).
    const QImage& image() const;
    QImage screenImage() const;

    // Container
    QWidget* clientWidget() const override { return widget(); }
    double unitTwips() const override { return scaleMode_ == kScalePixels ? kTwipsPerPixel : 1.0; }
    int clientOriginPx() const override;
    Form& form() override { return container().form(); }

    // Used by the widget.
    void paintTo(QPainter& p) const;
    float toScale(int px) const;

private:
    void sizeChanged() override;
    // The kept image is rebuilt when next used, so that a run of size
    // changes costs one rebuild.
    void rebuildKept(bool keepDrawing);
    void ensureKept() const;
    QImage& target();  // where drawing goes now
    void drawn();      // after a drawing: show it
    QSize innerSize() const;
    void mouseInput(int kind, int16_t button, int16_t shift, double xPx, double yPx) override;

    int16_t border_ = 1;
    Color back_ = kSysButtonFace;
    Color fore_ = kSysButtonText;
    int16_t drawWidth_ = 1;
    bool autoSize_ = false;
    bool autoRedraw_ = false;
    int16_t scaleMode_ = kScaleTwips;
    QImage picture_;
    mutable QImage kept_;
    mutable int keptDirty_ = 2;  // 0 up to date, 1 resized keeping the drawing, 2 to start afresh
    QImage screen_;        // valid while screen-only drawing is shown
    bool screenValid_ = false;
    bool rebuilding_ = false;
};

// A picture button: shows a picture (stretched to the control or at its own
// size), raises click and mouse events; X, Y in the container's scale.
class Image : public Control {
public:
    Image(Container& parent, float left, float top, float width, float height);

    void loadPicture(const std::string& path);  // throws Failure 53/481
    void setPicture(const QImage& img);
    const QImage& picture() const { return picture_; }
    bool stretch() const { return stretch_; }
    void setStretch(bool s);

    std::function<void()> onClick;
    MouseHandler onMouseDown, onMouseMove, onMouseUp;

private:
    void fit();
    void mouseInput(int kind, int16_t button, int16_t shift, double xPx, double yPx) override;
    QImage picture_;
    bool stretch_ = false;
};

// A label; its caption wraps at word boundaries within its width unless it
// sizes itself to its text (AutoSize, one line).
class Label : public Control {
public:
    Label(Container& parent, float left, float top, float width, float height, const std::string& caption = "");

    ~Label() override;

    std::string caption() const { return caption_; }
    // While a loop pumps events faster than a screen shows frames, the widget
    // takes a new caption with the window's next repaint, at the latest at
    // the end of the display frame; caption(), widget() and the size always
    // give the new one.
    void setCaption(const std::string& c);
    bool autoSize() const { return autoSize_; }
    void setAutoSize(bool a);
    // 0 transparent, 1 opaque
    int16_t backStyle() const { return backStyle_; }
    void setBackStyle(int16_t s);
    void setBackColor(Color c);
    void setForeColor(Color c);
    // 0 none, 1 fixed single
    void setBorderStyle(int16_t b);
    // 0 left, 1 right, 2 centre
    void setAlignment(int16_t a);

    std::function<void()> onClick;

    // Used by the toolkit: the widget takes the caption now.
    void showCaption();

private:
    void sizeChanged() override;
    void catchUp() override { showCaption(); }
    void fitText();
    void mouseInput(int kind, int16_t button, int16_t shift, double xPx, double yPx) override;
    std::string caption_;
    bool autoSize_ = false;
    int16_t backStyle_ = 1;
    bool fitting_ = false;
};

// A frame: a container with an etched border and a caption, or neither.
class Frame : public Control, public Container {
public:
    Frame(Container& parent, float left, float top, float width, float height, const std::string& caption = "",
          int16_t borderStyle = 1);

    std::string caption() const { return caption_; }
    void setCaption(const std::string& c);
    int16_t borderStyle() const { return border_; }
    void setBorderStyle(int16_t b);
    void setForeColor(Color c);
    void setBackColor(Color c);

    QWidget* clientWidget() const override { return widget(); }
    Form& form() override { return container().form(); }

private:
    std::string caption_;
    int16_t border_;
};

enum class Orientation { Horizontal, Vertical };

// A scroll bar. Change is raised whenever the value changes, also when the
// program sets it (inside the setter) and when a new Min/Max forces it;
// Scroll is raised while the thumb is dragged (Change follows the release).
class ScrollBar : public Control {
public:
    ScrollBar(Container& parent, Orientation o, float left, float top, float width, float height);

    int16_t min() const;
    int16_t max() const;
    int16_t value() const;
    int16_t smallChange() const;
    int16_t largeChange() const;
    void setMin(int16_t v);
    void setMax(int16_t v);
    void setValue(int16_t v);  // clamped into Min..Max
    void setSmallChange(int16_t v);
    void setLargeChange(int16_t v);

    std::function<void()> onChange;
    std::function<void()> onScroll;

    // Used by the widget's signals.
    void valueMoved(int v);
    void sliderReleased();

private:
    int lastReported_ = 0;
};

class HScrollBar : public ScrollBar {
public:
    HScrollBar(Container& parent, float left, float top, float width, float height)
        : ScrollBar(parent, Orientation::Horizontal, left, top, width, height) {}
};

class VScrollBar : public ScrollBar {
public:
    VScrollBar(Container& parent, float left, float top, float width, float height)
        : ScrollBar(parent, Orientation::Vertical, left, top, width, height) {}
};

// A timer: ticks every Interval ms while enabled and Interval > 0, from the
// event loop only (between handlers, or inside doEvents); a tick is not
// delivered while its own handler still runs. Enabled by default, Interval 0.
class Timer {
public:
    explicit Timer(Container& parent);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    int32_t interval() const { return interval_; }
    void setInterval(int32_t ms);
    bool enabled() const { return enabled_; }
    void setEnabled(bool e);

    std::function<void()> onTimer;

private:
    friend class Form;
    void update();
    void tick();

    Form& form_;
    std::unique_ptr<QTimer> timer_;
    std::shared_ptr<char> life_ = std::make_shared<char>();
    int32_t interval_ = 0;
    bool enabled_ = true;
    bool inHandler_ = false;
};

// An option button; the buttons of one container form one set. Click is raised
// when it becomes set, by the user or by the program.
class OptionButton : public Control {
public:
    OptionButton(Container& parent, float left, float top, float width, float height, const std::string& caption = "");

    bool value() const;
    void setValue(bool v);
    std::string caption() const { return caption_; }
    void setCaption(const std::string& c);
    void setForeColor(Color c);

    std::function<void()> onClick;

private:
    std::string caption_;
};

// An editable drop-down combo box. Change: the text was edited (or set);
// Click: an item of the list was chosen.
class ComboBox : public Control {
public:
    ComboBox(Container& parent, float left, float top, float width, float height);

    std::string text() const;
    void setText(const std::string& t);
    void addItem(const std::string& item);
    void clear();
    int16_t listCount() const;
    std::string list(int16_t index) const;
    int16_t listIndex() const;  // -1 when the text is not a chosen item
    void setListIndex(int16_t i);
    void setBackColor(Color c);

    std::function<void()> onChange;
    std::function<void()> onClick;
};

// A rectangle outline; it takes no mouse input.
class Shape : public Control {
public:
    Shape(Container& parent, float left, float top, float width, float height);

    Color borderColor() const { return borderColor_; }
    void setBorderColor(Color c);
    int16_t borderWidth() const { return borderWidth_; }  // pixels
    void setBorderWidth(int16_t w);

private:
    Color borderColor_ = kBlack;
    int16_t borderWidth_ = 1;
};

// A push button; "&" in the caption marks its access key (Alt + letter).
class CommandButton : public Control {
public:
    CommandButton(Container& parent, float left, float top, float width, float height, const std::string& caption = "");

    std::string caption() const { return caption_; }
    void setCaption(const std::string& c);
    // Presses the button as a click would.
    void click();

    std::function<void()> onClick;

private:
    std::string caption_;
};

// ---------------------------------------------------------------- forms

enum class FormBorder : int16_t { None = 0, FixedSingle = 1, Sizable = 2, FixedDialog = 3 };
enum class StartUpPosition : int16_t { Manual = 0, CenterOwner = 1, CenterScreen = 2, WindowsDefault = 3 };

// A top-level window. Its coordinates are twips. Loading runs
// createControls() and then onLoad; the first show loads it; unloading runs
// onQueryUnload and onUnload (either may cancel), hides it and runs
// destroyControls(). The program ends when its last form is unloaded (see
// setQuitWhenLastFormUnloads).
class Form : public Container {
public:
    Form();
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Design.
    std::string caption() const { return caption_; }
    void setCaption(const std::string& c);
    void setClientSize(float widthTwips, float heightTwips);
    float scaleWidth() const { return static_cast<float>(clientW_); }   // twips
    float scaleHeight() const { return static_cast<float>(clientH_); }
    void setBorderStyle(FormBorder b);
    void setMaxButton(bool b);
    void setMinButton(bool b);
    void setControlBox(bool b);
    void setShowInTaskbar(bool b);
    void setStartUpPosition(StartUpPosition p) { startUp_ = p; }
    // In place of a start-up position: at every show that loads it, the
    // window opens where `keepClear`, a control of `owner`, stays free to
    // work on (placeClearOf in placement.h, on the owner's screen).
    void setStartUpClearOf(const Form& owner, const Control& keepClear);
    void setIcon(const QImage& icon);
    void setBackColor(Color c);
    // Background picture, drawn from the top left corner.
    void setPicture(const QImage& img);
    void setFont(const Font& f);

    // Run time.
    void load();    // loads without showing
    void show();    // loads if needed, shows without a modal wait, brings it to the front
    void hide();    // stays loaded
    void unload();  // as the program's Unload statement
    bool loaded() const { return loaded_; }
    bool unloading() const { return unloading_; }
    bool visible() const;
    bool enabled() const;
    void setEnabled(bool e);
    void setFocus();
    void setMousePointer(int16_t p);
    int16_t mousePointer() const { return pointer_; }
    void refresh();
    // Paints the window and returns only once its pixels have reached the
    // window system: the window shown on screen (on X11 by the server's own
    // word, inside whatever frame the window manager put it in), a paint of
    // it flushed, and a round trip to the window system after that paint.
    // Meanwhile it runs the events, sleeping between them. False, without
    // painting, when the window is hidden or unloaded meanwhile, or when
    // `hangBound` passes first: a window system that never shows it.
    bool paintOnScreen(std::chrono::milliseconds hangBound);

    std::function<void()> onLoad;
    std::function<void(int16_t& cancel, int16_t unloadMode)> onQueryUnload;
    std::function<void(int16_t& cancel)> onUnload;

    QWidget* widget() const { return window_.get(); }

    // Container
    QWidget* clientWidget() const override { return window_.get(); }
    Form& form() override { return *this; }

    // Used by the toolkit.
    bool requestUnload(int16_t mode);  // false when cancelled
    void registerTimer(Timer* t);
    void unregisterTimer(Timer* t);
    const QImage& background() const { return picture_; }

protected:
    // Creates the controls that must start from their design values at each
    // load; destroyControls() drops them after an unload.
    virtual void createControls() {}
    virtual void destroyControls() {}

private:
    void applyFlags();
    void placeAtFirstShow();
    void placeClearOfOwner();

    std::unique_ptr<QWidget> window_;
    std::string caption_;
    double clientW_ = 4800, clientH_ = 3600;
    FormBorder border_ = FormBorder::Sizable;
    bool maxButton_ = true, minButton_ = true, controlBox_ = true, showInTaskbar_ = true;
    StartUpPosition startUp_ = StartUpPosition::WindowsDefault;
    const Form* clearOwner_ = nullptr;
    const Control* keepClear_ = nullptr;
    QImage picture_;
    int16_t pointer_ = kPointerDefault;
    bool loaded_ = false;
    bool loading_ = false;
    bool unloading_ = false;
    bool placed_ = false;
    std::vector<Timer*> timers_;
};

// The forms loaded now, in the order they were loaded.
std::vector<Form*> loadedForms();
// Unloads every loaded form (each with its close query handler), skipping one
// that is already being unloaded.
void unloadAllForms();
// The application's main sets this; tests leave it off so that unloading the
// last form does not end the test process.
void setQuitWhenLastFormUnloads(bool q);
// Runs the event loop unless no form is loaded (a window that unloaded itself
// in its load handler ends the program at once). Returns the exit code.
int runApplication();

}  // namespace qtk
