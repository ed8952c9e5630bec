#pragma once

class QWidget;

namespace pallador {

// Moves a window so that it sits, frame included, at the centre of its
// screen: a dialog's on the screen of its owner, a main window's on the one
// that holds the mouse pointer. Centres it again as the window manager's
// frame becomes known, until the user acts on the window. Thread: main thread.
void CentreOnScreen(QWidget& Window);

}  // namespace pallador
