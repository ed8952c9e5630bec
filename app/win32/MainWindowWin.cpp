/*
 * Builds the Win32 main window and connects it to Model_. Create registers the class, makes the
 * frame on its opening monitor, creates the child controls, lays them out from kMainWindowForm
 * scaled to that monitor's DPI, then centres the frame. Button clicks, list notifications, the
 * status timer and closing are forwarded to Model_, while the Show methods put text and rows into
 * the controls. Every message goes to Focus_ first, and the list's clicks are posted back to the
 * window so that they run later from the message loop.
 */
#include "app/win32/MainWindowWin.h"

#include <commctrl.h>

#include "app/model/windows/WideText.h"
#include "app/win32/Dpi.h"
#include "app/win32/GarnetDraw.h"
#include "app/win32/LastError.h"
#include "app/win32/Placement.h"
#include "app/win32/PortDialogWin.h"

namespace pallador {
namespace {

// A fixed dialog border with a close button only, and a taskbar button.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
// The same id is matched in WM_TIMER and killed on destroy and on a failed close.
constexpr UINT_PTR kStatusTimerId = 1;
constexpr int kIconResource = 1;

// These ids come back as LOWORD(WParam) of WM_COMMAND and identify the controls.
constexpr int kInputId = 100;
constexpr int kConnectId = 101;
constexpr int kListId = 102;
constexpr int kInputStatusId = 103;
constexpr int kHintId = 104;

// Posted to the window: the list's click and double click run from the
// message loop, after the list has finished its own mouse handling.
constexpr UINT kListClickMessage = WM_APP + 20;
constexpr UINT kListDoubleClickMessage = WM_APP + 21;

// Runs on every Create; a repeated registration fails and the result is ignored.
void RegisterMainWindowClass() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &TBaseWindow<TMainWindowWin>::WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = garnet::SurfaceBrush();
  windowClass.lpszClassName = kMainWindowClass;
  // Both icons come from resource 1, at the system's large and small icon sizes.
  windowClass.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                                      IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                                      ::GetSystemMetrics(SM_CYICON), 0));
  windowClass.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                                        IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                        ::GetSystemMetrics(SM_CYSMICON), 0));
  ::RegisterClassExW(&windowClass);
}

}  // namespace

TMainWindowWin::TMainWindowWin() = default;

TMainWindowWin::~TMainWindowWin() {
  // Before the fonts the controls draw with go.
  Destroy();
}

void TMainWindowWin::Create(bool QuitOnDestroy) {
  QuitOnDestroy_ = QuitOnDestroy;
  RegisterMainWindowClass();
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // Made on the monitor it opens on, so that it has that monitor's scale from the start.
  const RECT workArea = OpeningWorkArea(nullptr);
  // A zero-size rectangle at the work area's corner places the window on that monitor; its real
  // size is set once the DPI is known.
  MakeWindow(kExStyle, kMainWindowClass, Widen(kApplicationTitle).c_str(), kStyle,
             RECT{workArea.left, workArea.top, workArea.left, workArea.top}, nullptr,
             "CreateWindowEx (main window)");
  // Move and Close are all a fixed window's menu offers.
  if (HMENU menu = ::GetSystemMenu(Handle(), FALSE)) {
    // Removes Restore, Size, Minimize and Maximize from the system menu.
    for (const int command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) {
      ::DeleteMenu(menu, static_cast<UINT>(command), MF_BYCOMMAND);
    }
  }

  // Controls start at 0, 0 with zero size and are placed by Layout. The id travels as the HMENU
  // argument, and a failure throws.
  const auto make = [&](const wchar_t* Class, const wchar_t* Text, DWORD Style, int Id) {
    HWND control =
        ::CreateWindowExW(0, Class, Text, WS_CHILD | WS_VISIBLE | Style, 0, 0, 0, 0, Handle(),
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), instance, nullptr);
    if (control == nullptr) ThrowLastError("CreateWindowEx (main window control)");
    return control;
  };
  // Created in tab order: btInput, btReconnectOutputs, ckUniverses.
  btInput_ =
      make(L"BUTTON", Widen(kInputCaptionPrefix).c_str(), BS_OWNERDRAW | WS_TABSTOP, kInputId);
  btReconnectOutputs_ =
      make(L"BUTTON", Widen(kConnectCaption).c_str(), BS_OWNERDRAW | WS_TABSTOP, kConnectId);
  List_.Create(Handle(), kListId);
  sLabel1_ = make(L"STATIC", Widen(kHintCaption).c_str(), SS_CENTER | SS_NOPREFIX, kHintId);
  lbInputStatus_ = make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, kInputStatusId);
  // Read after creation, so that it is the DPI of the monitor the window was made on.
  const UINT dpi = WindowDpi(Handle());
  Layout(dpi);
  // The form's client size is scaled and turned into a frame rectangle centred in the work area;
  // FALSE asks for no repaint.
  const RECT frame =
      CentredWindowRect(workArea, Scale(kMainWindowForm.Client.Width, dpi),
                        Scale(kMainWindowForm.Client.Height, dpi), dpi, kStyle, kExStyle);
  ::MoveWindow(Handle(), frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               FALSE);

  Model_.FormCreate();
  ::SetTimer(Handle(), kStatusTimerId, static_cast<UINT>(kStatusTimerIntervalMs), nullptr);
  // Seeds the focus keeper so that the first activation gives the focus to the input button rather
  // than the frame.
  Focus_.Remember(Handle(), btInput_);
  ::SetFocus(btInput_);
}

void TMainWindowWin::Layout(UINT Dpi) {
  // Fonts are remade at Dpi and sent with FALSE, so the controls do not redraw until later.
  // BoldFont_ is used only when drawing the connect button.
  Font_ = garnet::MakeDialogFont(Dpi, false);
  BoldFont_ = garnet::MakeDialogFont(Dpi, true);
  for (HWND control : {btInput_, btReconnectOutputs_, lbInputStatus_, sLabel1_}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font_.Get()), FALSE);
  }
  Place(btInput_, ScaledRect(kMainWindowForm.btInput, Dpi));
  Place(btReconnectOutputs_, ScaledRect(kMainWindowForm.btReconnectOutputs, Dpi));
  Place(lbInputStatus_, ScaledRect(kMainWindowForm.lbInputStatus, Dpi));
  Place(sLabel1_, ScaledRect(kMainWindowForm.sLabel1, Dpi));
  List_.Layout(ScaledRect(kMainWindowForm.ckUniverses, Dpi), Dpi, Font_.Get());
}

void TMainWindowWin::ShowInputCaption(const std::string& Caption) {
  ::SetWindowTextW(btInput_, Widen(Caption).c_str());
}

void TMainWindowWin::ShowUniverseList(const TUniverseRows& Rows, int SelectedRow) {
  List_.Fill(Rows, SelectedRow);
}

void TMainWindowWin::ShowInputStatus(const std::string& Text) {
  ::SetWindowTextW(lbInputStatus_, Widen(Text).c_str());
}

void TMainWindowWin::ShowRowStatus(int Row, const std::string& Text) {
  List_.SetStatus(Row, Text);
}

bool TMainWindowWin::ShowPortDialog(TPortDialogModel& Dialog) {
  // The control that opened the dialog (the list, the input button) has the
  // focus again when the dialog has closed.
  Focus_.Remember(Handle());
  // RunModal returns once the dialog has closed.
  TPortDialogWin dialog(Handle(), Dialog);
  dialog.Create();
  const bool accepted = dialog.RunModal();
  // If another application is active by then, the focus is restored later, by WM_ACTIVATE through
  // Focus_.
  if (::GetActiveWindow() == Handle()) Focus_.Restore(Handle());
  return accepted;
}

void TMainWindowWin::ShowTitle(const std::string& Title) {
  ::SetWindowTextW(Handle(), Widen(Title).c_str());
}

LRESULT TMainWindowWin::Notify(NMHDR& Header) {
  // Only the list's notifications are handled; everything else gets 0.
  if (Header.hwndFrom != List_.Handle()) return 0;
  switch (Header.code) {
    case LVN_ITEMCHANGED: {
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(Header);
      // Changes made while List_ fills, those for all items (iItem -1) and those without state
      // changes are not passed to the model.
      if (List_.Filling() || change.iItem < 0 || (change.uChanged & LVIF_STATE) == 0) return 0;
      // XOR leaves the bits that changed.
      const UINT changed = change.uNewState ^ change.uOldState;
      if ((changed & LVIS_STATEIMAGEMASK) != 0) {
        // State image indexes count from one, so index 2 is image 1, the ticked box of
        // MakeCheckBoxImages.
        Model_.SetRowTicked(change.iItem,
                            (change.uNewState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2));
      }
      if ((changed & LVIS_SELECTED) != 0) Model_.SetSelectedRow(List_.SelectedRow());
      return 0;
    }
    case NM_CLICK:
      ::PostMessageW(Handle(), kListClickMessage, 0, 0);
      return 0;
    case NM_DBLCLK:
      ::PostMessageW(Handle(), kListDoubleClickMessage, 0, 0);
      return 0;
    case NM_CUSTOMDRAW:
      // The list's custom-draw result is returned unchanged, since it tells the list what to draw
      // itself.
      return List_.CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW&>(Header));
    default:
      return 0;
  }
}

void TMainWindowWin::Paint() {
  PAINTSTRUCT paint{};
  // BeginPaint validates the update region; the list's frame is drawn on the window's own surface.
  HDC dc = ::BeginPaint(Handle(), &paint);
  List_.PaintFrame(dc);
  ::EndPaint(Handle(), &paint);
}

LRESULT TMainWindowWin::HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
  // When Focus_ has answered, the message returns 0 and never reaches DefWindowProcW.
  if (Focus_.HandleMessage(Handle(), Message, WParam)) return 0;
  switch (Message) {
    case WM_COMMAND:
      // Enter and Esc arrive as IDOK and IDCANCEL: they press nothing here.
      if (HIWORD(WParam) == BN_CLICKED && LOWORD(WParam) == kInputId) Model_.btInputClick();
      if (HIWORD(WParam) == BN_CLICKED && LOWORD(WParam) == kConnectId) {
        Model_.btReconnectOutputsClick();
      }
      return 0;
    case WM_NOTIFY:
      return Notify(*reinterpret_cast<NMHDR*>(LParam));
    case kListClickMessage:
      Model_.ckUniversesClick();
      return 0;
    case kListCharacterMessage:
      Model_.ckUniversesKeyPress();
      return 0;
    case kListDoubleClickMessage:
      Model_.ckUniversesDblClick();
      return 0;
    case WM_TIMER:
      if (WParam == kStatusTimerId) Model_.tmrStatusTimer();
      return 0;
    // Only the two owner-drawn buttons send this. The connect button uses the bold font, neither
    // shows the glyph, and TRUE tells Windows the item is drawn.
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(LParam);
      const bool connect = item.hwndItem == btReconnectOutputs_;
      garnet::DrawButton(
          item, garnet::TButtonLook{connect ? BoldFont_.Get() : Font_.Get(), false, false});
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(WParam);
      ::SetTextColor(dc, garnet::ToColorRef(garnet::kText));
      ::SetBkColor(dc, garnet::ToColorRef(garnet::kSurface));
      // The returned brush must outlive the paint; the shared brush is never deleted here.
      return reinterpret_cast<LRESULT>(garnet::SurfaceBrush());
    }
    case WM_PAINT:
      Paint();
      return 0;
    // HIWORD(WParam) is the new vertical DPI. Controls are laid out again before the frame takes
    // the rectangle Windows suggests, then everything is repainted.
    case WM_DPICHANGED: {
      const auto& suggested = *reinterpret_cast<const RECT*>(LParam);
      Layout(HIWORD(WParam));
      ::SetWindowPos(Handle(), nullptr, suggested.left, suggested.top,
                     suggested.right - suggested.left, suggested.bottom - suggested.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      ::InvalidateRect(Handle(), nullptr, TRUE);
      return 0;
    }
    // DefWindowProcW is not called, so the window goes only through Destroy.
    case WM_CLOSE:
      // The title bar's close button and Alt+F4: the settings are saved, then
      // the window goes. When the save failed the window stays, saying so,
      // until the next close; no status refresh writes over it meanwhile.
      if (Model_.CloseWindow()) {
        Destroy();
      } else {
        ::KillTimer(Handle(), kStatusTimerId);
      }
      return 0;
    case WM_ENDSESSION:
      // Log off or shut down: Windows ends the process once this returns, so the
      // settings are saved now, as a close saves them.
      if (WParam != FALSE) Model_.FormClose();
      return 0;
    case WM_DESTROY:
      ::KillTimer(Handle(), kStatusTimerId);
      // Only a window made with QuitOnDestroy ends the message loop.
      if (QuitOnDestroy_) ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(Handle(), Message, WParam, LParam);
  }
}

}  // namespace pallador
