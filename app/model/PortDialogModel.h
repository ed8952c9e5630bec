#pragma once

// The port configuration dialog without its controls: what TfrmConfigPort
// shows and decides, for any window system. No toolkit types: texts are UTF-8.
//
// Contract for a view (the Qt dialog, a Win32 dialog):
// - Create the controls with the fixed texts below, at the boxes of
//   kPortDialogForm (model/WindowForm.h) in the look of model/Palette.h; then
//   draw the model:
//   UniverseText, BindIP and DestinationIP into edUniverse, edBindIP and
//   edDestinationIP; in input mode hide lbUniverse, edUniverse,
//   lbDestinationIP and edDestinationIP; enable btOk exactly when OkEnabled.
// - Forward every change of an address field's text (typed, pasted, deleted)
//   with SetBindIP / SetDestinationIP, then draw OkEnabled again. Forwarding
//   the text a field already holds is harmless: it is no change. A paste or a
//   drop keeps only what comes before the first line break of the text it
//   inserts, as a native single-line field does; a field that does not do so
//   itself applies SingleLineInsert before it forwards the text.
// - A click of btOk and Enter in either field close the dialog with OK exactly
//   when btOkClick / Enter return true; the title bar's close button (and Esc)
//   close it without OK. edUniverse takes no focus and no input.
// The main window's model creates the dialog's model, hands it to its view to
// show modally and reads BindIP / DestinationIP back after OK.
// Thread: main thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pallador {

inline constexpr const char* kPortDialogCaption = "Port configuration";
inline constexpr const char* kUniverseLabel = "Universe";
inline constexpr const char* kBindIPLabel = "Bind IP";
inline constexpr const char* kDestinationIPLabel = "Destination IP";
inline constexpr const char* kOkCaption = "OK";

// The text of a single-line field after an insert (a paste, a drop) turned
// Held into Edited, with Cursor (a byte offset) just after the inserted text:
// the insert keeps only what comes before its first line break ("\r" or
// "\n"), the text around it stays. A break that Held already had is left alone.
std::string SingleLineInsert(const std::string& Held, const std::string& Edited,
                             std::size_t Cursor);

class TPortDialogModel {
 public:
  enum class TMode {
    Universe,  // a row's slot: universe, bind and destination address
    Input,     // the input slot: its bind address only
  };

  // Filled as the main window fills the dialog for a row's slot: the universe,
  // then the bind address, then the destination. OK opens enabled exactly when
  // both addresses pass IsValidIP.
  static TPortDialogModel UniverseMode(std::int32_t Universe, const std::string& BindIP,
                                       const std::string& DestinationIP);
  // Filled as the main window fills it for the input: the universe and
  // destination fields hidden around the setting of the bind address, so that
  // the check runs while the empty destination still counts. OK therefore
  // opens disabled whatever the address, and follows the bind address alone
  // from its first change.
  static TPortDialogModel InputMode(const std::string& BindIP);

  TMode Mode() const { return Mode_; }
  const std::string& UniverseText() const { return UniverseText_; }
  const std::string& BindIP() const { return BindIP_; }
  const std::string& DestinationIP() const { return DestinationIP_; }
  bool OkEnabled() const { return OkEnabled_; }

  // A field's text has become Text; the OK rule runs when it differs from the held text.
  void SetBindIP(const std::string& Text);
  void SetDestinationIP(const std::string& Text);

  // A click of btOk, and Enter in a field (which presses btOk): true when the
  // dialog closes with OK, that is while OK is enabled.
  bool btOkClick() const { return OkEnabled_; }
  bool Enter() const { return btOkClick(); }

 private:
  TPortDialogModel() = default;
  // The OK rule: both addresses while the destination field is shown, else the bind address.
  void edBindIPChange();

  TMode Mode_ = TMode::Universe;
  bool DestinationShown_ = true;
  std::string UniverseText_ = "0";
  std::string BindIP_;
  std::string DestinationIP_;
  bool OkEnabled_ = false;
};

}  // namespace pallador
