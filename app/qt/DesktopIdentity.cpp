#include "app/qt/DesktopIdentity.h"

#include <QApplication>
#include <QIcon>

namespace pallador {

void InstallDesktopIdentity() {
  // A taskbar pairs a window with its launcher through this id (Wayland's
  // app id); on X11 through WM_CLASS, which the entry's StartupWMClass names.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopEntryId));
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128}) {
    icon.addFile(QStringLiteral(":/icons/org.orvane.Pallador-%1.png").arg(size), QSize(size, size));
  }
  QApplication::setWindowIcon(icon);
}

}  // namespace pallador
