/*
 * Builds and runs the port dialog. Create makes a popup on the monitor it opens on, adds labels,
 * edit fields and an owner-drawn OK button, and lays them out at the window's DPI. It then sizes
 * the window, centres it and fills the fields from the model. RunModal disables the owner and runs
 * its own message loop until Close sets Closed_. Field edits travel through WM_COMMAND into the
 * model, which decides whether OK is enabled. Paint draws the boxes around the borderless edits,
 * and WM_DPICHANGED redoes the layout.
 */
#include "app/win32/PortDialogWin.h"

#include <array>
#include <string>

#include "app/model/windows/WideText.h"
#include "app/win32/Dpi.h"
#include "app/win32/GarnetDraw.h"
#include "app/win32/LastError.h"
#include "app/win32/MessageLoop.h"
#include "app/win32/Placement.h"

namespace pallador {
namespace {

constexpr const wchar_t* kDialogClass = L"OrvanePalladorPortDialog";
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

constexpr int kUniverseLabelId = 100;
constexpr int kUniverseId = 101;
constexpr int kBindId = 102;
constexpr int kBindLabelId = 103;
constexpr int kDestinationId = 104;
constexpr int kDestinationLabelId = 105;

// Sized one past the length for the terminator GetWindowTextW writes, then cut to the characters
// actually copied: zero for an empty field or a failed read.
std::string TextOf(HWND Control) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(Control)) + 1, L'\0');
  const int length = ::GetWindowTextW(Control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return Narrow(text);
}

// The return value goes unchecked: from the second Create on, the class already exists and the
// call simply fails.
void RegisterDialogClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &TBaseWindow<TPortDialogWin>::WindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = garnet::SurfaceBrush();
  windowClass.lpszClassName = kDialogClass;
  ::RegisterClassExW(&windowClass);
}

}  // namespace

TPortDialogWin::TPortDialogWin(HWND Owner, TPortDialogModel& Model)
    : Owner_(Owner), Model_(Model) {}

TPortDialogWin::~TPortDialogWin() {
  Destroy();
}

void TPortDialogWin::Create() {
  RegisterDialogClass();
  // Made on the monitor it opens on, so that it has that monitor's scale from the start.
  const RECT workArea = OpeningWorkArea(Owner_);
  // Made with zero size at the work area's corner, so it takes that monitor's DPI; the real size
  // is set below once Layout has read that DPI.
  MakeWindow(kExStyle, kDialogClass, Widen(kPortDialogCaption).c_str(), kStyle,
             RECT{workArea.left, workArea.top, workArea.left, workArea.top}, Owner_,
             "CreateWindowEx (port dialog)");

  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // Each control is a visible child with Id as its control id and zero size, and Layout places it.
  // A failed creation throws; controls already made go when the dialog window is destroyed.
  const auto make = [&](const wchar_t* Class, const std::string& Text, DWORD Style, int Id) {
    HWND control = ::CreateWindowExW(
        0, Class, Widen(Text).c_str(), WS_CHILD | WS_VISIBLE | Style, 0, 0, 0, 0, Handle(),
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), instance, nullptr);
    if (control == nullptr) ThrowLastError("CreateWindowEx (port dialog control)");
    return control;
  };
  // In the order the dialog holds them, which is the tab order.
  lbUniverse_ = make(L"STATIC", kUniverseLabel, SS_RIGHT, kUniverseLabelId);
  // Read-only and disabled: it shows the universe but never takes focus or input.
  edUniverse_ = make(L"EDIT", "0", ES_AUTOHSCROLL | ES_READONLY | WS_DISABLED, kUniverseId);
  edBindIP_ = make(L"EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, kBindId);
  sLabel2_ = make(L"STATIC", kBindIPLabel, SS_RIGHT, kBindLabelId);
  edDestinationIP_ = make(L"EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, kDestinationId);
  lbDestinationIP_ = make(L"STATIC", kDestinationIPLabel, SS_RIGHT, kDestinationLabelId);
  // Drawn in WM_DRAWITEM. It starts disabled until ShowOkState asks the model.
  btOk_ = make(L"BUTTON", kOkCaption, BS_OWNERDRAW | WS_TABSTOP | WS_DISABLED, IDOK);
  // Layout must run first: it sets Dpi_, which the Scale calls that size the window rely on.
  Layout();
  const RECT frame =
      CentredWindowRect(workArea, Scale(kPortDialogForm.Client.Width, Dpi_),
                        Scale(kPortDialogForm.Client.Height, Dpi_), Dpi_, kStyle, kExStyle);
  ::MoveWindow(Handle(), frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               FALSE);

  // The model's texts; each change it hears back is the text it holds, no change.
  ::SetWindowTextW(edUniverse_, Widen(Model_.UniverseText()).c_str());
  ::SetWindowTextW(edBindIP_, Widen(Model_.BindIP()).c_str());
  ::SetWindowTextW(edDestinationIP_, Widen(Model_.DestinationIP()).c_str());
  // An input port has no universe and no destination, so only the bind address stays visible.
  if (Model_.Mode() == TPortDialogModel::TMode::Input) {
    for (HWND hidden : {lbUniverse_, edUniverse_, lbDestinationIP_, edDestinationIP_}) {
      ::ShowWindow(hidden, SW_HIDE);
    }
  }
  ShowOkState();
}

void TPortDialogWin::Layout() {
  Dpi_ = WindowDpi(Handle());
  Font_ = garnet::MakeDialogFont(Dpi_, false);
  for (HWND control :
       {lbUniverse_, edUniverse_, edBindIP_, sLabel2_, edDestinationIP_, lbDestinationIP_, btOk_}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font_.Get()), FALSE);
  }
  Place(lbUniverse_, ScaledRect(kPortDialogForm.lbUniverse, Dpi_));
  Place(sLabel2_, ScaledRect(kPortDialogForm.sLabel2, Dpi_));
  Place(lbDestinationIP_, ScaledRect(kPortDialogForm.lbDestinationIP, Dpi_));
  Place(btOk_, ScaledRect(kPortDialogForm.btOk, Dpi_));
  // A field is a borderless edit centred in its box; Paint draws the box.
  TEXTMETRICW metrics{};
  {
    const TWindowDc dc(Handle());
    HGDIOBJ old = ::SelectObject(dc.Get(), Font_.Get());
    ::GetTextMetricsW(dc.Get(), &metrics);
    ::SelectObject(dc.Get(), old);
  }
  for (const auto& [field, box] : {std::pair{edUniverse_, kPortDialogForm.edUniverse},
                                   std::pair{edBindIP_, kPortDialogForm.edBindIP},
                                   std::pair{edDestinationIP_, kPortDialogForm.edDestinationIP}}) {
    RECT inner = ScaledRect(box, Dpi_);
    // The edit is exactly one text line high, centred vertically in its box. For example, a
    // 21-pixel box with tmHeight 15 puts the edit 3 pixels below the box's top. It is also inset 3
    // scaled pixels on each side so Paint's frame stays clear.
    const int top = inner.top + (inner.bottom - inner.top - metrics.tmHeight) / 2;
    inner.left += Scale(3, Dpi_);
    inner.right -= Scale(3, Dpi_);
    inner.top = top;
    inner.bottom = top + metrics.tmHeight;
    Place(field, inner);
  }
}

void TPortDialogWin::ShowOkState() {
  ::EnableWindow(btOk_, Model_.OkEnabled() ? TRUE : FALSE);
}

// The owner is disabled so it takes no input while this loop runs.
bool TPortDialogWin::RunModal() {
  ::EnableWindow(Owner_, FALSE);
  Focus_.Remember(Handle(), edBindIP_);
  ::ShowWindow(Handle(), SW_SHOW);
  ::SetFocus(edBindIP_);
  // The caret after the address, nothing selected.
  const int end = ::GetWindowTextLengthW(edBindIP_);
  ::SendMessageW(edBindIP_, EM_SETSEL, static_cast<WPARAM>(end), end);
  MSG message{};
  // The loop ends when Close has set Closed_ (OK, Esc or the close button), on WM_QUIT, or on a
  // GetMessageW error (-1).
  while (!Closed_) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // The program ends: the loop around sees the quit too.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    // On an error Accepted_ keeps its value, which is false unless OK closed the dialog.
    if (got < 0) break;
    DispatchMessageOf(message);
  }
  // The owner first: the activation returns to it when the dialog goes.
  ::EnableWindow(Owner_, TRUE);
  // The window is destroyed only after the owner is enabled again, so activation can return to the
  // owner.
  Destroy();
  return Accepted_;
}

// Only sets flags. The window stays until RunModal's loop sees Closed_ after the current message
// returns.
void TPortDialogWin::Close(bool Ok) {
  Accepted_ = Ok;
  Closed_ = true;
}

void TPortDialogWin::Command(int Id, int Code) {
  // Every change, including the SetWindowTextW calls in Create, writes the field's whole text back
  // to the model and asks it again whether OK may be enabled.
  if ((Id == kBindId || Id == kDestinationId) && Code == EN_CHANGE) {
    if (Id == kBindId) {
      Model_.SetBindIP(TextOf(edBindIP_));
    } else {
      Model_.SetDestinationIP(TextOf(edDestinationIP_));
    }
    ShowOkState();
  } else if ((Id == kBindId || Id == kDestinationId) &&
             (Code == EN_SETFOCUS || Code == EN_KILLFOCUS)) {
    ::InvalidateRect(Handle(), nullptr, TRUE);  // the focused field's frame
  } else if (Id == IDOK) {
    // A click, or Enter anywhere in the dialog: OK only while enabled.
    if (Model_.btOkClick()) Close(true);
  } else if (Id == IDCANCEL) {
    Close(false);  // Esc
  }
}

void TPortDialogWin::Paint() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(Handle(), &paint);
  // Read once to pick which field gets the focus frame.
  HWND focus = ::GetFocus();
  for (const auto& [field, box] : {std::pair{edUniverse_, kPortDialogForm.edUniverse},
                                   std::pair{edBindIP_, kPortDialogForm.edBindIP},
                                   std::pair{edDestinationIP_, kPortDialogForm.edDestinationIP}}) {
    // Fields hidden in input mode get no box.
    if (::IsWindowVisible(field) == FALSE) continue;
    const RECT outer = ScaledRect(box, Dpi_);
    const bool enabled = ::IsWindowEnabled(field) != FALSE;
    ::FillRect(dc, &outer, enabled ? garnet::ListBrush() : garnet::DisabledFieldBrush());
    // Disabled wins over focused, and focused wins over the plain frame.
    COLORREF frame = garnet::ToColorRef(garnet::kFrame);
    if (!enabled) {
      frame = garnet::ToColorRef(garnet::kDisabledFrame);
    } else if (field == focus) {
      frame = garnet::ToColorRef(garnet::kFocusFrame);
    }
    garnet::DrawFrame(dc, outer, frame);
  }
  ::EndPaint(Handle(), &paint);
}

LRESULT TPortDialogWin::HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
  // Focus_ sees every message first; when it handles one, the message is finished here.
  if (Focus_.HandleMessage(Handle(), Message, WParam)) return 0;
  switch (Message) {
    case WM_COMMAND:
      Command(LOWORD(WParam), HIWORD(WParam));
      return 0;
    case DM_GETDEFID:
      // Names IDOK as the default button, so IsDialogMessageW in DispatchMessageOf turns Enter
      // into an IDOK command.
      return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_CLOSE:
      Close(false);  // the title bar's close button
      return 0;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(LParam);
      garnet::DrawButton(item,
                         garnet::TButtonLook{Font_.Get(), true, ::IsWindowEnabled(btOk_) != FALSE});
      return TRUE;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(WParam);
      auto* const control = reinterpret_cast<HWND>(LParam);
      // The read-only, disabled universe field asks through WM_CTLCOLORSTATIC and is painted as a
      // disabled field.
      if (control == edUniverse_) {
        ::SetTextColor(dc, garnet::ToColorRef(garnet::kDisabledText));
        ::SetBkColor(dc, garnet::ToColorRef(garnet::kDisabledField));
        return reinterpret_cast<LRESULT>(garnet::DisabledFieldBrush());
      }
      // Enabled edits ask through WM_CTLCOLOREDIT and get the list colours; labels get the surface
      // colours.
      const bool field = Message == WM_CTLCOLOREDIT;
      ::SetTextColor(dc, garnet::ToColorRef(garnet::kText));
      ::SetBkColor(dc, field ? garnet::ToColorRef(garnet::kListBackground)
                             : garnet::ToColorRef(garnet::kSurface));
      return reinterpret_cast<LRESULT>(field ? garnet::ListBrush() : garnet::SurfaceBrush());
    }
    case WM_DPICHANGED: {
      // Moved onto a monitor of another scale: the size the system suggests, where the user put it.
      const auto& suggested = *reinterpret_cast<const RECT*>(LParam);
      ::SetWindowPos(Handle(), nullptr, suggested.left, suggested.top,
                     suggested.right - suggested.left, suggested.bottom - suggested.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      // Re-reads the new DPI, rebuilds the font and places every control again at that scale.
      Layout();
      ::InvalidateRect(Handle(), nullptr, TRUE);
      return 0;
    }
    default:
      return ::DefWindowProcW(Handle(), Message, WParam, LParam);
  }
}

}  // namespace pallador
