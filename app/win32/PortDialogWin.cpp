#include "app/win32/PortDialogWin.h"

#include <array>
#include <string>
#include <system_error>

#include "app/model/windows/WideText.h"
#include "app/win32/Dpi.h"
#include "app/win32/GarnetDraw.h"
#include "app/win32/MessageLoop.h"
#include "app/win32/ObjectWindowProc.h"
#include "app/win32/Placement.h"

namespace pallador {
namespace {

constexpr const wchar_t* kDialogClass = L"OrvanePalladorPortDialog";
constexpr int kClientWidth = 318;
constexpr int kClientHeight = 177;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

constexpr int kUniverseLabelId = 100;
constexpr int kUniverseId = 101;
constexpr int kBindId = 102;
constexpr int kBindLabelId = 103;
constexpr int kDestinationId = 104;
constexpr int kDestinationLabelId = 105;

// Control boxes in the client area at 96 pixels per inch: left, top, width, height.
constexpr TBox kUniverseLabelBox{15, 48, 110, 13};
constexpr TBox kUniverseBox{136, 44, 89, 21};
constexpr TBox kBindBox{136, 68, 121, 21};
constexpr TBox kBindLabelBox{15, 72, 110, 13};
constexpr TBox kDestinationBox{136, 92, 121, 21};
constexpr TBox kDestinationLabelBox{15, 96, 110, 13};
constexpr TBox kOkBox{96, 131, 129, 30};

std::string TextOf(HWND Control) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(Control)) + 1, L'\0');
  const int length = ::GetWindowTextW(Control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return Narrow(text);
}

void RegisterDialogClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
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
  if (Window_ != nullptr) ::DestroyWindow(Window_);
  if (Font_ != nullptr) ::DeleteObject(Font_);
}

void TPortDialogWin::Create() {
  RegisterDialogClass();
  // Made on the monitor it opens on, so that it has that monitor's scale from the start.
  const RECT workArea = OpeningWorkArea(Owner_);
  Window_ = ::CreateWindowExW(kExStyle, kDialogClass, Widen(kPortDialogCaption).c_str(), kStyle,
                              workArea.left, workArea.top, 0, 0, Owner_, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (Window_ == nullptr) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "CreateWindowEx (port dialog)");
  }
  ::SetWindowLongPtrW(Window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(Window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));

  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const auto make = [&](const wchar_t* Class, const std::string& Text, DWORD Style, int Id) {
    HWND control = ::CreateWindowExW(
        0, Class, Widen(Text).c_str(), WS_CHILD | WS_VISIBLE | Style, 0, 0, 0, 0, Window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), instance, nullptr);
    if (control == nullptr) {
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                              "CreateWindowEx (port dialog control)");
    }
    return control;
  };
  // In the order the dialog holds them, which is the tab order.
  lbUniverse_ = make(L"STATIC", kUniverseLabel, SS_RIGHT, kUniverseLabelId);
  edUniverse_ = make(L"EDIT", "0", ES_AUTOHSCROLL | ES_READONLY | WS_DISABLED, kUniverseId);
  edBindIP_ = make(L"EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, kBindId);
  sLabel2_ = make(L"STATIC", kBindIPLabel, SS_RIGHT, kBindLabelId);
  edDestinationIP_ = make(L"EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, kDestinationId);
  lbDestinationIP_ = make(L"STATIC", kDestinationIPLabel, SS_RIGHT, kDestinationLabelId);
  btOk_ = make(L"BUTTON", kOkCaption, BS_OWNERDRAW | WS_TABSTOP | WS_DISABLED, IDOK);
  Layout();
  const RECT frame = CentredWindowRect(workArea, Scale(kClientWidth, Dpi_),
                                       Scale(kClientHeight, Dpi_), Dpi_, kStyle, kExStyle);
  ::MoveWindow(Window_, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               FALSE);

  // The model's texts; each change it hears back is the text it holds, no change.
  ::SetWindowTextW(edUniverse_, Widen(Model_.UniverseText()).c_str());
  ::SetWindowTextW(edBindIP_, Widen(Model_.BindIP()).c_str());
  ::SetWindowTextW(edDestinationIP_, Widen(Model_.DestinationIP()).c_str());
  if (Model_.Mode() == TPortDialogModel::TMode::Input) {
    for (HWND hidden : {lbUniverse_, edUniverse_, lbDestinationIP_, edDestinationIP_}) {
      ::ShowWindow(hidden, SW_HIDE);
    }
  }
  ShowOkState();
}

void TPortDialogWin::Layout() {
  Dpi_ = WindowDpi(Window_);
  if (Font_ != nullptr) ::DeleteObject(Font_);
  Font_ = garnet::MakeDialogFont(Dpi_, false);
  for (HWND control :
       {lbUniverse_, edUniverse_, edBindIP_, sLabel2_, edDestinationIP_, lbDestinationIP_, btOk_}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font_), FALSE);
  }
  Place(lbUniverse_, ScaledRect(kUniverseLabelBox, Dpi_));
  Place(sLabel2_, ScaledRect(kBindLabelBox, Dpi_));
  Place(lbDestinationIP_, ScaledRect(kDestinationLabelBox, Dpi_));
  Place(btOk_, ScaledRect(kOkBox, Dpi_));
  // A field is a borderless edit centred in its box; Paint draws the box.
  HDC dc = ::GetDC(Window_);
  HGDIOBJ old = ::SelectObject(dc, Font_);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(Window_, dc);
  for (const auto& [field, box] :
       {std::pair{edUniverse_, kUniverseBox}, std::pair{edBindIP_, kBindBox},
        std::pair{edDestinationIP_, kDestinationBox}}) {
    RECT inner = ScaledRect(box, Dpi_);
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

bool TPortDialogWin::RunModal() {
  ::EnableWindow(Owner_, FALSE);
  Focus_.Remember(Window_, edBindIP_);
  ::ShowWindow(Window_, SW_SHOW);
  ::SetFocus(edBindIP_);
  // The caret after the address, nothing selected.
  const int end = ::GetWindowTextLengthW(edBindIP_);
  ::SendMessageW(edBindIP_, EM_SETSEL, static_cast<WPARAM>(end), end);
  MSG message{};
  while (!Closed_) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // The program ends: the loop around sees the quit too.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got < 0) break;
    DispatchMessageOf(message);
  }
  // The owner first: the activation returns to it when the dialog goes.
  ::EnableWindow(Owner_, TRUE);
  ::DestroyWindow(Window_);
  Window_ = nullptr;
  return Accepted_;
}

void TPortDialogWin::Close(bool Ok) {
  Accepted_ = Ok;
  Closed_ = true;
}

void TPortDialogWin::Command(int Id, int Code) {
  if ((Id == kBindId || Id == kDestinationId) && Code == EN_CHANGE) {
    if (Id == kBindId) {
      Model_.SetBindIP(TextOf(edBindIP_));
    } else {
      Model_.SetDestinationIP(TextOf(edDestinationIP_));
    }
    ShowOkState();
  } else if ((Id == kBindId || Id == kDestinationId) &&
             (Code == EN_SETFOCUS || Code == EN_KILLFOCUS)) {
    ::InvalidateRect(Window_, nullptr, TRUE);  // the focused field's frame
  } else if (Id == IDOK) {
    // A click, or Enter anywhere in the dialog: OK only while enabled.
    if (Model_.btOkClick()) Close(true);
  } else if (Id == IDCANCEL) {
    Close(false);  // Esc
  }
}

void TPortDialogWin::Paint() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(Window_, &paint);
  HWND focus = ::GetFocus();
  for (const auto& [field, box] :
       {std::pair{edUniverse_, kUniverseBox}, std::pair{edBindIP_, kBindBox},
        std::pair{edDestinationIP_, kDestinationBox}}) {
    if (::IsWindowVisible(field) == FALSE) continue;
    const RECT outer = ScaledRect(box, Dpi_);
    const bool enabled = ::IsWindowEnabled(field) != FALSE;
    ::FillRect(dc, &outer, enabled ? garnet::ListBrush() : garnet::DisabledFieldBrush());
    COLORREF frame = garnet::kFrame;
    if (!enabled) {
      frame = RGB(0x3e, 0x27, 0x2b);
    } else if (field == focus) {
      frame = garnet::kFocusFrame;
    }
    garnet::DrawFrame(dc, outer, frame);
  }
  ::EndPaint(Window_, &paint);
}

LRESULT TPortDialogWin::Handle(UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Focus_.Handle(Window_, Message, WParam)) return 0;
  switch (Message) {
    case WM_COMMAND:
      Command(LOWORD(WParam), HIWORD(WParam));
      return 0;
    case DM_GETDEFID:
      return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_CLOSE:
      Close(false);  // the title bar's close button
      return 0;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(LParam);
      garnet::DrawButton(item, garnet::TButtonLook{Font_, true, ::IsWindowEnabled(btOk_) != FALSE});
      return TRUE;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(WParam);
      auto* const control = reinterpret_cast<HWND>(LParam);
      if (control == edUniverse_) {
        ::SetTextColor(dc, garnet::kDisabledText);
        ::SetBkColor(dc, garnet::kDisabledField);
        return reinterpret_cast<LRESULT>(garnet::DisabledFieldBrush());
      }
      const bool field = Message == WM_CTLCOLOREDIT;
      ::SetTextColor(dc, garnet::kText);
      ::SetBkColor(dc, field ? garnet::kListBackground : garnet::kSurface);
      return reinterpret_cast<LRESULT>(field ? garnet::ListBrush() : garnet::SurfaceBrush());
    }
    case WM_DPICHANGED: {
      // Moved onto a monitor of another scale: the size the system suggests, where the user put it.
      const auto& suggested = *reinterpret_cast<const RECT*>(LParam);
      ::SetWindowPos(Window_, nullptr, suggested.left, suggested.top,
                     suggested.right - suggested.left, suggested.bottom - suggested.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      ::InvalidateRect(Window_, nullptr, TRUE);
      return 0;
    }
    default:
      return ::DefWindowProcW(Window_, Message, WParam, LParam);
  }
}

LRESULT CALLBACK TPortDialogWin::WindowProc(HWND Window, UINT Message, WPARAM WParam,
                                            LPARAM LParam) {
  return ObjectWindowProc(Window, Message, WParam, LParam, &TPortDialogWin::Handle);
}

}  // namespace pallador
