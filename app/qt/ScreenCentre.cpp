#include "app/qt/ScreenCentre.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "app/qt/FrameExtents.h"

namespace pallador {
namespace {

// The frame the window manager gave the window; none before it has framed it.
// The frame it announces wins over the one Qt reads from the window tree.
QMargins FrameOf(const QWidget& Window, const TAnnouncedFrame& Announced) {
  const QWindow* handle = Window.windowHandle();
  if (handle == nullptr) return {};
  return Announced.Of(*handle).value_or(handle->frameMargins());
}

// While a window manager reparents a window, X reports its frame from the
// window tree as it stands: a frame still 1 x 1 (negative margins) or the
// client not yet moved inside it (all of the frame on the right and bottom).
// Only a frame with no negative side is worth centring on; the mid-way one is
// replaced by the final one when it comes.
bool Plausible(const QMargins& Frame) {
  return !Frame.isNull() && Frame.left() >= 0 && Frame.top() >= 0 && Frame.right() >= 0 &&
         Frame.bottom() >= 0;
}

// Until the window manager has framed a window, take the frame of another
// framed window of the program (a dialog is framed like its owner on the
// usual window managers), or none.
QMargins KnownOrLikelyFrame(const QWidget& Window) {
  const TAnnouncedFrame announced;
  const QMargins own = FrameOf(Window, announced);
  if (Plausible(own)) return own;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == &Window || !other->isVisible()) continue;
    const QMargins theirs = FrameOf(*other, announced);
    if (Plausible(theirs)) return theirs;
  }
  return {};
}

// A dialog goes on the screen of the window that owns it; a window of its
// own on the screen that holds the mouse pointer, as with several monitors a
// program opens where the user is working.
QScreen* TargetScreen(const QWidget& Window) {
  if (const QWidget* owner = Window.parentWidget()) {
    const QWidget* ownerWindow = owner->window();
    if (QScreen* screen = QGuiApplication::screenAt(ownerWindow->frameGeometry().center())) {
      return screen;
    }
    if (ownerWindow->screen() != nullptr) return ownerWindow->screen();
  } else if (QGuiApplication::screens().size() > 1) {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
  }
  return Window.screen() != nullptr ? Window.screen() : QGuiApplication::primaryScreen();
}

void Centre(QWidget& Window, QScreen& Screen, const QMargins& Frame) {
  // Explicitly, frame included: a window's own centring subtracts a guessed frame.
  const QSize outer = Window.size().grownBy(Frame);
  const QPoint frameTopLeft = Screen.availableGeometry().center() - QRect({}, outer).center();
  const QPoint clientTopLeft = frameTopLeft + QPoint(Frame.left(), Frame.top());
  if (Window.geometry().topLeft() != clientTopLeft) {
    Window.setGeometry(QRect(clientTopLeft, Window.size()));
  }
}

// Centres the window again each time the frame the window manager reports
// changes, from its first showing until the user first clicks or types in it
// or it is hidden. The window manager frames a window in steps (reparent,
// move inside the frame, frame extents, map) whose order and pace vary; the
// frame known at one of them may be a mid-way one, so one later centring is
// not enough. The last step may bring the window no event of its own (the
// client's place on the screen unchanged), so the announced frame's change is
// watched among the native events too. A move by the title bar keeps the
// frame and is left alone.
class TCentreWhileFraming : public QObject, public QAbstractNativeEventFilter {
 public:
  static constexpr const char* kName = "centreWhileFraming";

  TCentreWhileFraming(QWidget& Window, QWindow& Handle, QScreen& Screen, const QMargins& Used)
      : QObject(&Window), Window_(Window), Handle_(Handle), Screen_(&Screen), Used_(Used) {
    setObjectName(kName);
    Handle.installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  TCentreWhileFraming(const TCentreWhileFraming&) = delete;
  TCentreWhileFraming& operator=(const TCentreWhileFraming&) = delete;
  TCentreWhileFraming(TCentreWhileFraming&&) = delete;
  TCentreWhileFraming& operator=(TCentreWhileFraming&&) = delete;
  ~TCentreWhileFraming() override { Stop(); }

  bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* /*Result*/) override {
    if (!Stopped_ && Announced_.IsChange(Handle_, EventType, Message)) {
      // After Qt has taken the event in.
      QMetaObject::invokeMethod(this, &TCentreWhileFraming::FollowFrame, Qt::QueuedConnection);
    }
    return false;
  }

 protected:
  bool eventFilter(QObject* /*Watched*/, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::Hide:
      case QEvent::MouseButtonPress:
      case QEvent::KeyPress:
        Stop();
        deleteLater();
        break;
      case QEvent::Expose:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::FocusIn:
      case QEvent::WindowStateChange:
        FollowFrame();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void FollowFrame() {
    if (Stopped_ || Screen_.isNull()) return;
    const QMargins frame = FrameOf(Window_, Announced_);
    if (Plausible(frame) && frame != Used_) {
      Used_ = frame;
      Centre(Window_, *Screen_, frame);
    }
  }

  void Stop() {
    if (Stopped_) return;
    Stopped_ = true;
    Handle_.removeEventFilter(this);
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }

  QWidget& Window_;
  QWindow& Handle_;  // the window's own, alive as long as this child of the window
  // The screen chosen when the window was shown; a screen unplugged meanwhile
  // ends the centring.
  QPointer<QScreen> Screen_;
  QMargins Used_;
  const TAnnouncedFrame Announced_;
  bool Stopped_ = false;
};

}  // namespace

void CentreOnScreen(QWidget& Window) {
  QScreen* screen = TargetScreen(Window);
  if (screen == nullptr) return;
  const QMargins frame = KnownOrLikelyFrame(Window);
  Centre(Window, *screen, frame);
  QWindow* handle = Window.windowHandle();
  if (handle != nullptr && Window.findChild<QObject*>(TCentreWhileFraming::kName,
                                                      Qt::FindDirectChildrenOnly) == nullptr) {
    new TCentreWhileFraming(Window, *handle, *screen, frame);
  }
}

}  // namespace pallador
