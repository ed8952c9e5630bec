#pragma once

// The main window without its controls: the application's frame (settings,
// pool, slots, transmit clock, start and close) and what the window shows and
// decides, for any window system. No toolkit types: texts are UTF-8.
//
// Contract for a view (the Qt window, a Win32 window):
// - Implement TMainWindowView and own one TMainWindowModel made with it; run
//   FormCreate once the controls exist, FormClose when the window closes (the
//   title bar's close button, Alt+F4, a stop request). FormClose saves the
//   settings; the model's destructor runs it too when nobody did.
// - Controls and fixed texts: btInput, btReconnectOutputs (kConnectCaption,
//   bold), the list ckUniverses with the columns of kUniverseColumns and a
//   check box per row, sLabel1 (kHintCaption), lbInputStatus, and the window
//   timer tmrStatus (kStatusTimerIntervalMs) that runs tmrStatusTimer. The
//   client area and the controls' boxes are kMainWindowForm's
//   (model/WindowForm.h), the colours those of model/Palette.h.
// - Forward the list's events: SetRowTicked whenever a row's box changes (a
//   change the model drew included: it is then no change), SetSelectedRow
//   whenever the selected row changes (-1: none), ckUniversesClick after a
//   click anywhere in the list, ckUniversesKeyPress after a character key in
//   the list, ckUniversesDblClick after a double click in the list (from the
//   message loop, not from inside the list's own mouse handling: the list is
//   rebuilt after the dialog). btInputClick and btReconnectOutputsClick on the
//   buttons' clicks. Enter in the main window presses no button.
// - Draw what the model says through TMainWindowView, at the moment it says it.
//   ShowPortDialog runs the port dialog modally on its model (see
//   PortDialogModel.h) and returns whether it closed with OK.
// Thread: main thread, except TransmitTick on the transmit clock's thread.
// Lock guards the slots' port objects and the pool against the tick: the main
// thread holds it while it reconnects and while it reads the ports' status.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/model/PortDialogModel.h"
#include "interfaces/ConfigDocument.h"
#include "interfaces/classInterfaceInfo.h"
#include "net/classUDPFactory.h"
#include "platform/Component.h"
#include "platform/PriorityMutex.h"

namespace pallador {

inline constexpr const char* kApplicationTitle = "Orvane Pallador";
inline constexpr const char* kInputCaptionPrefix = "Input: ";
inline constexpr const char* kConnectCaption = "Connect";
inline constexpr const char* kHintCaption = "Double click to set Bind IP and Destination IP";
// After a close whose save failed: the title, and the status line under the
// input with the settings file's name after it.
inline constexpr const char* kSettingsNotSavedTitle = "Orvane Pallador - settings not saved";
inline constexpr const char* kSettingsNotSavedPrefix = "Settings not saved: ";
inline constexpr int kUniverseRowCount = 16;
inline constexpr int kStatusTimerIntervalMs = 1000;

// The list's columns, left to right: heading and width in pixels. The first
// is left-aligned and holds only the check box; the others are centred.
struct TUniverseColumn {
  const char* Heading;
  int Width;
};
inline constexpr std::array<TUniverseColumn, 6> kUniverseColumns{{{"Active", 50},
                                                                  {"Type", 60},
                                                                  {"DMX Universe", 85},
                                                                  {"Bind IP", 100},
                                                                  {"Destination IP", 100},
                                                                  {"Status", 178}}};
inline constexpr int kColumnActive = 0;
inline constexpr int kColumnStatus = 5;

// One row of the universe list as shown: row r stands for slot r + 1.
struct TUniverseRow {
  bool Ticked = false;        // the check box in the "Active" column
  std::string Type;           // "Art-Net"
  std::string Universe;       // the row number, "0" to "15"
  std::string BindIP;         // the slot's Port
  std::string DestinationIP;  // the slot's Destination
  std::string Status;         // empty when built; the slot's status text while ticked
};
using TUniverseRows = std::array<TUniverseRow, kUniverseRowCount>;

// What the model asks of the window that shows it. Main thread.
class TMainWindowView {
 public:
  virtual ~TMainWindowView() = default;
  // The window's title: kSettingsNotSavedTitle once a close's save failed.
  virtual void ShowTitle(const std::string& Title) = 0;
  // btInput's caption: "Input: " and the input's bind address.
  virtual void ShowInputCaption(const std::string& Caption) = 0;
  // The list rebuilt: every row's cells and box, then the row SelectedRow
  // selected again (-1: none). The box changes drawn here are no user's.
  virtual void ShowUniverseList(const TUniverseRows& Rows, int SelectedRow) = 0;
  // lbInputStatus's text; asked at every status refresh.
  virtual void ShowInputStatus(const std::string& Text) = 0;
  // The Status cell of Row; asked only when its text changes.
  virtual void ShowRowStatus(int Row, const std::string& Text) = 0;
  // Shows the port dialog modally on Dialog (which the view's dialog edits);
  // true when it closed with OK.
  virtual bool ShowPortDialog(TPortDialogModel& Dialog) = 0;
};

class TMainWindowModel : public TComponent {
 public:
  // View must outlive the model.
  explicit TMainWindowModel(TMainWindowView& View);
  // Runs FormClose when it has not run; frmMain no longer refers to it.
  ~TMainWindowModel() override;
  TMainWindowModel(const TMainWindowModel&) = delete;
  TMainWindowModel& operator=(const TMainWindowModel&) = delete;

  // Start: frmMain set to this model, then loads the settings (SettingsPath() +
  // "config_unibridge.xml"), creates the pool and the slots, keeps a copy of a
  // file it could not use (UnusableSettings.h), starts the transmit clock, fills
  // the list and reconnects.
  void FormCreate();
  // Close, once: stops the clock, waits for a tick in flight, saves the slots
  // into the document, frees the pool, writes the settings file (a failure
  // stops nothing; SettingsSaveFailed tells it to the view; an unusable file
  // of which no copy could be kept is not written over). After it every
  // action does nothing.
  void FormClose();
  // The window's own close (its title bar's button, Alt+F4): the first one
  // runs FormClose. True when the window may go; after a save that failed it
  // stays, saying so in its title and under the input, until the next close.
  bool CloseWindow();
  bool Closed() const { return Closed_; }
  bool SettingsSaveFailed() const { return SettingsSaveFailed_; }
  // The save failed although the file was to be written: not a settings name
  // that is left alone by rule (not a file, or unusable with no copy kept),
  // which the start has said already.
  bool SettingsWriteFailed() const;

  // The transmit clock's work, on its thread: every open output sends its universe.
  void TransmitTick();

  // "Connect": every port closed and opened again, then the status refreshed.
  void btReconnectOutputsClick();
  // The input's address in the dialog (input mode); after OK the list is rebuilt.
  void btInputClick();
  // The status refresh: the input's status, and each ticked row's.
  void tmrStatusTimer();
  // Copies changed boxes into the slots; one reconnect when any changed.
  void ckUniversesClick();
  void ckUniversesKeyPress();
  // The selected row's addresses in the dialog; nothing without a selected row.
  void ckUniversesDblClick();
  // Rebuilds the input's caption and the sixteen rows from the slots.
  void FillUniverseList();

  // The view's list changed: a row's box, the selected row (-1: none).
  void SetRowTicked(int Row, bool Ticked);
  void SetSelectedRow(int Row);

  // What the window shows.
  const TUniverseRows& Rows() const { return Rows_; }
  int SelectedRow() const { return SelectedRow_; }
  const std::string& InputCaption() const { return InputCaption_; }
  const std::string& InputStatus() const { return InputStatus_; }

  std::unique_ptr<TPriorityMutex> Lock;
  std::uint32_t TimerId = 0;
  std::string ConfigFileName;
  std::unique_ptr<TConfigDocument> ConfigDocument;
  TConfigNode ConfigRoot;
  std::unique_ptr<TUDPFactory> UDPFactory;
  std::unique_ptr<TInterfacesInfo> InterfacesInfo;

 private:
  // Locks Lock while it exists; without it no clock runs and there is nothing to exclude.
  std::unique_lock<TPriorityMutex> LockTick();

  TMainWindowView& View_;
  TUniverseRows Rows_;
  int SelectedRow_ = -1;
  std::string InputCaption_ = kInputCaptionPrefix;
  std::string InputStatus_;
  bool Closed_ = false;
  bool SettingsSaveFailed_ = false;
  // False when the settings file the start found is unusable and could not be copied.
  bool SettingsMayBeWritten_ = true;
};

// The one main window's model; the transmit clock reaches it only through this.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the clock finds the window here
extern std::atomic<TMainWindowModel*> frmMain;

// The transmit clock's callback: runs TransmitTick on frmMain.
void TimerCallback();

}  // namespace pallador
