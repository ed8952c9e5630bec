/*
 * Reads the frame margins that an X window manager publishes in the _NET_FRAME_EXTENTS property,
 * through Qt's own xcb connection. The constructor looks up the property's atom once. Of fetches
 * the property for one window and turns its four sides into margins. IsChange screens Qt's native
 * events for a property notification about that atom on that window. When built without xcb, or
 * when running off X, the connection stays null and both methods answer none or false.
 */
#include "app/qt/FrameExtents.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

#if PALLADOR_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#endif

namespace pallador {

#if PALLADOR_HAVE_XCB
namespace {

// Wider than any frame; a larger side is a malformed property.
constexpr std::uint32_t kMaxSide = 4096;

// Replies from xcb are allocated with malloc and must be released with free; this pointer owns
// them.
template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

}  // namespace

TAnnouncedFrame::TAnnouncedFrame() {
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Connection_ = x11 != nullptr ? x11->connection() : nullptr;
  // With no application object or a platform other than X, Connection_ stays null, which Of and
  // IsChange check first.
  if (Connection_ == nullptr) return;
  constexpr std::string_view kName = "_NET_FRAME_EXTENTS";
  // With only_if_exists set to 0, the server creates the atom if no client has named it yet. A
  // failed request leaves Atom_ at none.
  const TReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          Connection_,
          xcb_intern_atom(Connection_, 0, static_cast<std::uint16_t>(kName.size()), kName.data()),
          nullptr),
      &std::free);
  if (reply != nullptr) Atom_ = reply->atom;
}

std::optional<QMargins> TAnnouncedFrame::Of(const QWindow& Window) const {
  if (Connection_ == nullptr || Atom_ == XCB_ATOM_NONE) return std::nullopt;
  const auto window = static_cast<xcb_window_t>(Window.winId());
  // Asks for 4 units of 32 bits from offset 0, the four sides, and only when the type is CARDINAL.
  const TReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(
          Connection_, xcb_get_property(Connection_, 0, window, Atom_, XCB_ATOM_CARDINAL, 0, 4),
          nullptr),
      &std::free);
  std::array<std::uint32_t, 4> side{};  // left, right, top, bottom
  // Anything but exactly four 32-bit cardinals (16 bytes) counts as malformed and is not read at
  // all.
  if (reply == nullptr || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) != static_cast<int>(sizeof side)) {
    return std::nullopt;
  }
  std::memcpy(side.data(), xcb_get_property_value(reply.get()), sizeof side);
  for (const std::uint32_t value : side) {
    if (value > kMaxSide) return std::nullopt;
  }
  // The property's order is left, right, top, bottom, while QMargins takes left, top, right,
  // bottom. For example, 2, 2, 24, 2 gives left 2, top 24, right 2, bottom 2.
  return QMargins(static_cast<int>(side[0]), static_cast<int>(side[2]), static_cast<int>(side[1]),
                  static_cast<int>(side[3]));
}

bool TAnnouncedFrame::IsChange(const QWindow& Window, const QByteArray& EventType,
                               void* Message) const {
  if (Connection_ == nullptr || EventType != "xcb_generic_event_t" || Message == nullptr) {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(Message);
  // The top bit marks an event another client sent.
  if ((event->response_type & 0x7FU) != XCB_PROPERTY_NOTIFY) return false;
  // NOLINTNEXTLINE(*-reinterpret-cast): the response type names the event's struct, xcb's own way
  const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
  // Notifications about other properties or other windows, such as a title change, are not frame
  // changes.
  return notify->atom == Atom_ && notify->window == static_cast<xcb_window_t>(Window.winId());
}

#else

TAnnouncedFrame::TAnnouncedFrame() = default;

std::optional<QMargins> TAnnouncedFrame::Of(const QWindow& /*Window*/) const {
  return std::nullopt;
}

bool TAnnouncedFrame::IsChange(const QWindow& /*Window*/, const QByteArray& /*EventType*/,
                               void* /*Message*/) const {
  return false;
}

#endif

}  // namespace pallador
