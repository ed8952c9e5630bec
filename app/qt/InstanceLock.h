#pragma once

#include <sys/types.h>

#include <QObject>
#include <string>

class QSocketNotifier;

namespace pallador {

// One running copy per settings file. The copy that runs holds a listening
// socket in the abstract local namespace, named after the canonical path of
// its settings file; it goes with the process, however the process ends, and
// nothing is written to disk. A later start on the same file connects to it,
// which asks the running copy to bring its window to the front, and learns the
// running copy's process id from the connection. Copies on other settings
// files use other names. (The namespace belongs to the network namespace:
// copies in different network namespaces do not see each other.)
// Thread: main thread.
class TInstanceLock : public QObject {
  Q_OBJECT

 public:
  explicit TInstanceLock(QObject* Parent = nullptr);
  ~TInstanceLock() override;
  Q_DISABLE_COPY_MOVE(TInstanceLock)

  // Takes the name for SettingsFile. Returns 0 when this copy holds it now,
  // or when it can't tell (the start goes on as before); otherwise the process
  // id of the copy that holds it (-1 when that copy's id can't be read), which
  // has been asked to show its window.
  pid_t Claim(const std::string& SettingsFile);

 signals:
  // Another start on the same settings file asked for the running window.
  void ShowRequested();

 private:
  void Accept();

  int Fd_ = -1;
  QSocketNotifier* Notifier_ = nullptr;
};

}  // namespace pallador
