#include "app/model/PortDialogModel.h"

#include "app/model/DMXUtils.h"

namespace pallador {

std::string SingleLineInsert(const std::string& Held, const std::string& Edited,
                             std::size_t Cursor) {
  constexpr const char* kLineBreaks = "\r\n";
  if (Held.find_first_of(kLineBreaks) != std::string::npos) return Edited;
  // Held had no break, so the first one lies in the inserted text, before the cursor.
  const std::size_t lineEnd = Edited.find_first_of(kLineBreaks);
  if (lineEnd == std::string::npos || lineEnd >= Cursor || Cursor > Edited.size()) return Edited;
  return Edited.substr(0, lineEnd) + Edited.substr(Cursor);
}

TPortDialogModel TPortDialogModel::UniverseMode(std::int32_t Universe, const std::string& BindIP,
                                                const std::string& DestinationIP) {
  TPortDialogModel dialog;
  dialog.UniverseText_ = std::to_string(Universe);
  dialog.SetBindIP(BindIP);
  dialog.SetDestinationIP(DestinationIP);
  return dialog;
}

TPortDialogModel TPortDialogModel::InputMode(const std::string& BindIP) {
  TPortDialogModel dialog;
  dialog.Mode_ = TMode::Input;
  dialog.SetBindIP(BindIP);
  // Hidden only now, without a new check: OK keeps the state of the check above.
  dialog.DestinationShown_ = false;
  return dialog;
}

void TPortDialogModel::SetBindIP(const std::string& Text) {
  if (Text == BindIP_) return;
  BindIP_ = Text;
  edBindIPChange();
}

void TPortDialogModel::SetDestinationIP(const std::string& Text) {
  if (Text == DestinationIP_) return;
  DestinationIP_ = Text;
  edBindIPChange();
}

void TPortDialogModel::edBindIPChange() {
  const bool bindValid = IsValidIP(BindIP_);
  OkEnabled_ = DestinationShown_ ? bindValid && IsValidIP(DestinationIP_) : bindValid;
}

}  // namespace pallador
