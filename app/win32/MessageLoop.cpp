#include "app/win32/MessageLoop.h"

#include <atomic>

#include "app/model/Guarded.h"
#include "platform/MainThreadQueue.h"

namespace pallador {

struct TQueueWindow::TState {
  HWND Window = nullptr;  // not owned: the worker only posts to it
  // Set by the worker that posts the message, cleared by the window before it runs the queue.
  std::atomic<bool> Pending{false};
};

namespace {

constexpr UINT kRunQueueMessage = WM_APP + 1;
constexpr const wchar_t* kQueueWindowClass = L"OrvanePalladorQueue";

void RegisterQueueWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &TBaseWindow<TQueueWindow>::WindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kQueueWindowClass;
  // Registered once per process; a second registration fails harmlessly.
  ::RegisterClassExW(&windowClass);
}

}  // namespace

TQueueWindow::TQueueWindow() : State_(std::make_shared<TState>()) {
  RegisterQueueWindowClass();
  MakeWindow(0, kQueueWindowClass, L"", 0, RECT{}, HWND_MESSAGE, "CreateWindowEx (queue window)");
  State_->Window = Handle();
  MainThread().SetWakeHook([state = State_] {
    if (state->Pending.exchange(true)) return;
    // A full message queue: let the next call try again.
    if (::PostMessageW(state->Window, kRunQueueMessage, 0, 0) == FALSE) state->Pending.store(false);
  });
}

TQueueWindow::~TQueueWindow() {
  MainThread().SetWakeHook({});
  Destroy();
}

LRESULT TQueueWindow::HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == kRunQueueMessage) {
    // Cleared first: a call queued from here on posts again.
    State_->Pending.store(false);
    Guarded([] { MainThread().ProcessQueue(); });
    return 0;
  }
  return ::DefWindowProcW(Handle(), Message, WParam, LParam);
}

void DispatchMessageOf(MSG& Message) {
  if (Message.hwnd != nullptr && Message.message >= WM_KEYFIRST && Message.message <= WM_KEYLAST) {
    HWND top = ::GetAncestor(Message.hwnd, GA_ROOT);
    if (top != nullptr && ::IsDialogMessageW(top, &Message) != FALSE) return;
  }
  ::TranslateMessage(&Message);
  ::DispatchMessageW(&Message);
}

int RunMessageLoop() {
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageOf(message);
  return static_cast<int>(message.wParam);
}

bool DispatchWaitingMessages() {
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    DispatchMessageOf(message);
  }
  return true;
}

}  // namespace pallador
