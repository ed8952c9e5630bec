#pragma once

#include <QMargins>
#include <cstdint>
#include <optional>

class QByteArray;
class QWindow;
struct xcb_connection_t;

namespace pallador {

// The frame that an X window manager announces for a window in its
// _NET_FRAME_EXTENTS property. Unlike the window tree, which shows each step
// while the window manager frames a window, it holds the final frame only.
// Off X every answer is "none". Thread: main thread.
class TAnnouncedFrame {
 public:
  // Asks the X server for the property's name (a round trip).
  TAnnouncedFrame();

  // The frame announced for Window; none before the property is set or when
  // it is malformed. A round trip to the X server.
  [[nodiscard]] std::optional<QMargins> Of(const QWindow& Window) const;

  // True when Message, a native event of Qt's X platform of type EventType,
  // says that the frame announced for Window changed. No round trip.
  [[nodiscard]] bool IsChange(const QWindow& Window, const QByteArray& EventType,
                              void* Message) const;

 private:
  xcb_connection_t* Connection_ = nullptr;  // Qt's, none off X
  std::uint32_t Atom_ = 0;                  // none until asked
};

}  // namespace pallador
