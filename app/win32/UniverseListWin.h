#pragma once

// The universe list ckUniverses as a Win32 ListView: report view, a check box
// per row (state images drawn in the Garnet look), grid lines, whole-row and
// single selection, the columns of kUniverseColumns; the list and its heading
// custom-drawn. The main window forwards the list's notifications to the model;
// this class builds, lays out and draws the control.
// Thread: main thread.

// The common controls' header needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <optional>
#include <string>

#include "app/model/MainWindowModel.h"
#include "app/win32/UniqueHandle.h"

namespace pallador {

// Posted to the list's parent after a character key in the list (the key went
// on to the list first).
inline constexpr UINT kListCharacterMessage = WM_APP + 10;

class TUniverseListWin {
 public:
  TUniverseListWin() = default;
  ~TUniverseListWin();
  TUniverseListWin(const TUniverseListWin&) = delete;
  TUniverseListWin& operator=(const TUniverseListWin&) = delete;

  // The control, child Id of Parent; throws std::system_error.
  void Create(HWND Parent, int Id);
  // Places it in Box (its garnet frame included, which the parent paints with
  // PaintFrame) at Dpi with Font for rows and heading.
  void Layout(const RECT& Box, UINT Dpi, HFONT Font);
  void PaintFrame(HDC Dc) const;

  // Rebuilds the rows and selects SelectedRow again (-1: none). Filling() holds
  // meanwhile: the box and selection changes it causes are no user's.
  void Fill(const TUniverseRows& Rows, int SelectedRow);
  void SetStatus(int Row, const std::string& Text);
  bool Filling() const { return Filling_; }

  // The list's NM_CUSTOMDRAW, sent to its parent.
  LRESULT CustomDraw(NMLVCUSTOMDRAW& Draw) const;

  HWND Handle() const { return List_; }
  // Row's box as the control holds it.
  bool Ticked(int Row) const;
  int SelectedRow() const;

 private:
  static LRESULT CALLBACK ListProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                                   UINT_PTR Id, DWORD_PTR Self);
  static LRESULT CALLBACK HeaderProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                                     UINT_PTR Id, DWORD_PTR Self);
  LRESULT HeaderDraw(NMCUSTOMDRAW& Draw) const;
  void PaintGrid(HDC Dc) const;

  // The list is a child of the parent's window and goes with it.
  HWND List_ = nullptr;
  HWND Header_ = nullptr;
  // The list shares its state images: this owner alone frees them.
  TUniqueImageList CheckBoxes_;
  HFONT Font_ = nullptr;  // the parent's
  RECT Frame_{};
  int HeaderHeight_ = 20;
  bool Filling_ = false;
};

}  // namespace pallador
