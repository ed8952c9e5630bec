#include "app/model/MainWindowModel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/model/Guarded.h"
#include "app/model/SettingsPath.h"
#include "app/model/UnusableSettings.h"
#include "platform/NextTick.h"
#include "platform/PeriodicTimer.h"
#include "platform/TickDue.h"

namespace pallador {

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the clock finds the window here
std::atomic<TMainWindowModel*> frmMain{nullptr};

namespace {

constexpr unsigned kTransmitPeriodMs = 75;
constexpr unsigned kTransmitResolutionMs = 10;
// The longest a tick waits for levels that a listener gathered for it and
// that are not yet handled.
constexpr std::chrono::milliseconds kDueWait(5);

}  // namespace

void TimerCallback() {
  Guarded([] {
    if (TMainWindowModel* model = frmMain.load()) model->TransmitTick();
  });
}

TMainWindowModel::TMainWindowModel(TMainWindowView& View) : View_(View) {}

TMainWindowModel::~TMainWindowModel() {
  Guarded([this] { FormClose(); });
  TMainWindowModel* self = this;
  frmMain.compare_exchange_strong(self, nullptr);
}

void TMainWindowModel::FormCreate() {
  // Before the clock starts: its callback finds the model only through frmMain.
  frmMain.store(this);
  ConfigFileName = SettingsPath() + kConfigFileBaseName;
  ConfigDocument = std::make_unique<TConfigDocument>();
  ConfigDocument->LoadFromFile(ConfigFileName);
  ConfigRoot = ConfigDocument->ConfigRoot();
  UDPFactory = std::make_unique<TUDPFactory>(this);
  InterfacesInfo = std::make_unique<TInterfacesInfo>(this, UDPFactory.get());
  // The first child element of that name: a processing instruction or a
  // comment named "interfaces" is content to keep, not the slot list.
  if (TConfigNode interfaces = ConfigDocument->FindInterfacesNode()) {
    InterfacesInfo->LoadFromNode(interfaces);
  }
  // Now, not at close: the process may be killed before it closes.
  SettingsMayBeWritten_ = KeepUnusableSettings(ConfigFileName, *ConfigDocument, stderr);
  Lock = std::make_unique<TPriorityMutex>();
  TimerId = TimeSetEvent(kTransmitPeriodMs, kTransmitResolutionMs, &TimerCallback, kTimePeriodic);
  FillUniverseList();
  btReconnectOutputsClick();
}

void TMainWindowModel::FormClose() {
  if (Closed_) return;
  Closed_ = true;

  // The tick may be waiting for Lock: stop the clock without holding it.
  if (TimerId != 0) TimeKillEvent(TimerId);
  TimerId = 0;
  TNextTick::Clear();
  // TimeKillEvent has already waited for a tick in progress, so nothing relies on
  // this pause for safety: it is the close sequence's own, kept as it always was.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Lock.reset();

  bool slotsWritten = false;
  if (ConfigDocument && InterfacesInfo) {
    SettingsSaveFailed_ = true;  // until the file is written
    Guarded([&] {
      TConfigNode interfaces = ConfigDocument->InterfacesNode();
      interfaces.RemoveChildren();
      InterfacesInfo->SaveToNode(interfaces);
      slotsWritten = true;
    });
  }
  UDPFactory.reset();
  // A half-written slot list would replace good settings with the defaults at
  // the next start: keep the old file then. So is an unusable file that no
  // copy of it could be kept of.
  if (slotsWritten && SettingsMayBeWritten_) {
    Guarded([this] {
      SettingsSaveFailed_ =
          !(MakeSettingsFolder(ConfigFileName) && ConfigDocument->SaveToFile(ConfigFileName));
    });
  }
}

bool TMainWindowModel::SettingsWriteFailed() const {
  return SettingsSaveFailed_ && SettingsMayBeWritten_ && ConfigDocument &&
         ConfigDocument->LoadResult().State != EConfigFile::NotAFile;
}

bool TMainWindowModel::CloseWindow() {
  if (Closed_) return true;
  FormClose();
  if (!SettingsSaveFailed_) return true;
  // The status refresh no longer runs: the line keeps the failure.
  View_.ShowTitle(kSettingsNotSavedTitle);
  View_.ShowInputStatus(kSettingsNotSavedPrefix + ConfigFileName);
  return false;
}

void TMainWindowModel::TransmitTick() {
  // First, before the lock: the input's listener hands what it gathered over
  // just before the next tick. That is the clock's next grid point, not now
  // plus a period: a late tick must not move its successor.
  const std::chrono::milliseconds period(kTransmitPeriodMs);
  const auto deadline = CurrentTickDeadline().value_or(std::chrono::steady_clock::now());
  TNextTick::Publish(deadline + period, period);
  // Levels a listener gathered for this tick and has not yet seen handled: a
  // little wait, counted from when the tick runs (the listener and the main
  // thread are late when the clock is), before the lock that sending takes.
  const auto now = std::chrono::steady_clock::now();
  TTickDue::WaitFor(deadline, std::max(deadline, now) + kDueWait);
  const std::unique_lock<TPriorityMutex> lock = LockTick();
  if (InterfacesInfo) InterfacesInfo->UpdateAll();
}

std::unique_lock<TPriorityMutex> TMainWindowModel::LockTick() {
  return Lock ? std::unique_lock<TPriorityMutex>(*Lock) : std::unique_lock<TPriorityMutex>();
}

void TMainWindowModel::btReconnectOutputsClick() {
  // After closing, the pool is gone: there is nothing left to connect.
  if (Closed_ || !InterfacesInfo) return;
  {
    const std::unique_lock<TPriorityMutex> lock = LockTick();
    InterfacesInfo->DisconnectAll();
    InterfacesInfo->ConnectAll();
  }
  tmrStatusTimer();
}

void TMainWindowModel::FillUniverseList() {
  if (Closed_ || !InterfacesInfo) return;
  InputCaption_ = kInputCaptionPrefix + InterfacesInfo->Slot(0).Port;
  View_.ShowInputCaption(InputCaption_);
  for (int r = 0; r < kUniverseRowCount; ++r) {
    const TInterfaceInfo& slot = InterfacesInfo->Slot(r + 1);
    Rows_.at(static_cast<std::size_t>(r)) =
        TUniverseRow{slot.Active, "Art-Net", std::to_string(r), slot.Port, slot.Destination, ""};
  }
  // The selection survives the rebuild, the first row included.
  View_.ShowUniverseList(Rows_, SelectedRow_);
}

void TMainWindowModel::tmrStatusTimer() {
  if (Closed_ || !InterfacesInfo) return;
  // Read before the lock: the tick never waits for the kernel's interface list.
  const TIdInterfaceList interfaces = TUDPFactory::InterfacesNow();
  // A server whose address came back on another interface, or on the same
  // adapter plugged in again, is rebuilt there; its listener is joined
  // outside the lock.
  std::vector<TIdUDPServer*> moved;
  {
    const std::unique_lock<TPriorityMutex> lock = LockTick();
    moved = UDPFactory->ServersOffTheirInterface(interfaces);
  }
  if (!moved.empty()) TUDPFactory::StopListeners(moved);
  std::vector<std::string> status(static_cast<std::size_t>(InterfacesInfo->Count()));
  {
    // The tick writes a port's error state; read it in one piece.
    const std::unique_lock<TPriorityMutex> lock = LockTick();
    UDPFactory->Rebuild(moved, interfaces);
    // A port still waiting for its network opens here once it is there.
    InterfacesInfo->RetryPortsWaitingForNetwork(std::chrono::steady_clock::now());
    InterfacesInfo->CheckNetworkOfOpenPorts(interfaces);
    for (int i = 0; i < InterfacesInfo->Count(); ++i) {
      status[static_cast<std::size_t>(i)] = InterfacesInfo->Slot(i).Status();
    }
  }

  InputStatus_ = status.at(0);
  View_.ShowInputStatus(InputStatus_);
  // The rows' boxes decide, not the slots' Active flags; a cell is written only when it changes.
  for (int r = 0; r < kUniverseRowCount; ++r) {
    TUniverseRow& row = Rows_.at(static_cast<std::size_t>(r));
    const std::string text =
        row.Ticked ? status.at(static_cast<std::size_t>(r) + 1) : std::string();
    if (row.Status != text) {
      row.Status = text;
      View_.ShowRowStatus(r, row.Status);
    }
  }
}

void TMainWindowModel::ckUniversesClick() {
  if (Closed_ || !InterfacesInfo) return;
  bool changed = false;
  for (int r = 0; r < kUniverseRowCount; ++r) {
    const bool ticked = Rows_.at(static_cast<std::size_t>(r)).Ticked;
    TInterfaceInfo& slot = InterfacesInfo->Slot(r + 1);
    if (ticked != slot.Active) {
      slot.Active = ticked;
      changed = true;
    }
  }
  if (changed) btReconnectOutputsClick();
}

void TMainWindowModel::ckUniversesKeyPress() {
  ckUniversesClick();
}

void TMainWindowModel::ckUniversesDblClick() {
  if (Closed_ || !InterfacesInfo) return;
  if (SelectedRow_ < 0 || SelectedRow_ >= kUniverseRowCount) return;
  TInterfaceInfo& slot = InterfacesInfo->Slot(SelectedRow_ + 1);
  TPortDialogModel dialog =
      TPortDialogModel::UniverseMode(slot.Universe, slot.Port, slot.Destination);
  if (View_.ShowPortDialog(dialog)) {
    slot.Port = dialog.BindIP();
    slot.Destination = dialog.DestinationIP();
    FillUniverseList();
    tmrStatusTimer();
  }
}

void TMainWindowModel::btInputClick() {
  if (Closed_ || !InterfacesInfo) return;
  TInterfaceInfo& slot = InterfacesInfo->Slot(0);
  TPortDialogModel dialog = TPortDialogModel::InputMode(slot.Port);
  if (View_.ShowPortDialog(dialog)) {
    slot.Port = dialog.BindIP();
    FillUniverseList();
  }
}

void TMainWindowModel::SetRowTicked(int Row, bool Ticked) {
  if (Row < 0 || Row >= kUniverseRowCount) return;
  Rows_.at(static_cast<std::size_t>(Row)).Ticked = Ticked;
}

void TMainWindowModel::SetSelectedRow(int Row) {
  SelectedRow_ = Row >= 0 && Row < kUniverseRowCount ? Row : -1;
}

}  // namespace pallador
