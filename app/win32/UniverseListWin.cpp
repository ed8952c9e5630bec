/*
 * Shows the universe rows in a report-style list view drawn in the garnet look. Create makes the
 * list and its columns and subclasses both the list and its header, passing this object as the
 * subclass data; the destructor removes both subclasses. Layout, run for each DPI, sets the font,
 * check-box images, column widths and the list's place one pixel inside the frame the parent
 * paints. Fill rebuilds every row, and SetStatus, Ticked and SelectedRow read or change single
 * rows. CustomDraw replaces the system's selection colours and grid, and HeaderDraw, reached
 * through ListProc, replaces the headings.
 */
#include "app/win32/UniverseListWin.h"

#include <array>
#include <utility>

#include "app/model/windows/WideText.h"
#include "app/win32/GarnetDraw.h"
#include "app/win32/LastError.h"

namespace pallador {
namespace {

// Both sizes are in 96-DPI pixels; Layout scales them.
constexpr int kHeaderHeight = 19;
constexpr int kCheckBoxSize = 16;
// The same id serves both subclasses, because each uses its own callback.
constexpr UINT_PTR kSubclassId = 1;
// The state image of a row's box: 1 empty, 2 ticked.
constexpr UINT kStateEmpty = 1;
constexpr UINT kStateTicked = 2;

// For example, 19 at 120 DPI gives 24, and 16 gives 20.
int Scale(int Value, UINT Dpi) {
  return ::MulDiv(Value, static_cast<int>(Dpi), 96);
}

// The list view copies the text, so the local wide buffer only has to last through the send.
void SetCell(HWND List, int Row, int Column, const std::string& Text) {
  std::wstring wide = Widen(Text);
  LVITEMW item{};
  item.iSubItem = Column;
  item.pszText = wide.data();
  ::SendMessageW(List, LVM_SETITEMTEXTW, static_cast<WPARAM>(Row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

// Runs only if Create made the list; the header subclass is removed only if the header exists.
TUniverseListWin::~TUniverseListWin() {
  if (List_ != nullptr) {
    ::RemoveWindowSubclass(List_, &ListProc, kSubclassId);
    if (Header_ != nullptr) ::RemoveWindowSubclass(Header_, &HeaderProc, kSubclassId);
  }
}

void TUniverseListWin::Create(HWND Parent, int Id) {
  // No border of its own: the parent paints the garnet frame around it. The
  // state images are shared: the list does not free them when it goes.
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |
                      LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | LVS_SHAREIMAGELISTS;
  // Starts with zero size; Layout gives it its place.
  List_ = ::CreateWindowExW(0, WC_LISTVIEWW, L"", style, 0, 0, 0, 0, Parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)),
                            ::GetModuleHandleW(nullptr), nullptr);
  if (List_ == nullptr) ThrowLastError("CreateWindowEx (list)");
  const DWORD extended = LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT;
  ListView_SetExtendedListViewStyleEx(List_, extended, extended);
  ListView_SetBkColor(List_, garnet::ToColorRef(garnet::kListBackground));
  ListView_SetTextBkColor(List_, garnet::ToColorRef(garnet::kListBackground));
  ListView_SetTextColor(List_, garnet::ToColorRef(garnet::kText));
  // Column kColumnActive holds the check box and is left-aligned, while the others are centred.
  // These widths are unscaled until Layout sets them.
  for (std::size_t c = 0; c < kUniverseColumns.size(); ++c) {
    std::wstring heading = Widen(kUniverseColumns.at(c).Heading);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.fmt = c == static_cast<std::size_t>(kColumnActive) ? LVCFMT_LEFT : LVCFMT_CENTER;
    column.cx = kUniverseColumns.at(c).Width;
    column.pszText = heading.data();
    column.iSubItem = static_cast<int>(c);
    ::SendMessageW(List_, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
  }
  // No dotted focus rectangle: the selected row's colour shows where the list is.
  ::SendMessageW(List_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
  // The header's messages come through HeaderProc, and its notifications reach the list, where
  // ListProc catches them.
  Header_ = ListView_GetHeader(List_);
  ::SetWindowSubclass(List_, &ListProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  if (Header_ != nullptr) {
    ::SetWindowSubclass(Header_, &HeaderProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  }
}

void TUniverseListWin::Layout(const RECT& Box, UINT Dpi, HFONT Font) {
  // Kept for HeaderDraw, which draws every heading in this font.
  Font_ = Font;
  Frame_ = Box;
  // Read by HeaderProc at the header's next HDM_LAYOUT.
  HeaderHeight_ = Scale(kHeaderHeight, Dpi);
  ::SendMessageW(List_, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
  // The row height follows the check box images. The old images go once the
  // list holds the new ones.
  TUniqueImageList images = garnet::MakeCheckBoxImages(Scale(kCheckBoxSize, Dpi));
  // The list switches to the new images before CheckBoxes_ frees the old ones, so it never holds
  // freed images. LVS_SHAREIMAGELISTS leaves freeing them to CheckBoxes_.
  ListView_SetImageList(List_, images.Get(), LVSIL_STATE);
  CheckBoxes_ = std::move(images);
  for (std::size_t c = 0; c < kUniverseColumns.size(); ++c) {
    ListView_SetColumnWidth(List_, static_cast<int>(c), Scale(kUniverseColumns.at(c).Width, Dpi));
  }
  ::MoveWindow(List_, Box.left + 1, Box.top + 1, Box.right - Box.left - 2, Box.bottom - Box.top - 2,
               TRUE);
}

void TUniverseListWin::PaintFrame(HDC Dc) const {
  garnet::DrawFrame(Dc, Frame_, garnet::ToColorRef(garnet::kFrame));
}

void TUniverseListWin::Fill(const TUniverseRows& Rows, int SelectedRow) {
  // Redraw stays off while the rows are deleted and inserted again, so the list paints once at the
  // end.
  Filling_ = true;
  ::SendMessageW(List_, WM_SETREDRAW, FALSE, 0);
  ListView_DeleteAllItems(List_);
  for (int r = 0; r < kUniverseRowCount; ++r) {
    const TUniverseRow& row = Rows.at(static_cast<std::size_t>(r));
    std::wstring empty;  // the first column holds the box only
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = r;
    item.pszText = empty.data();
    ::SendMessageW(List_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    SetCell(List_, r, 1, row.Type);
    SetCell(List_, r, 2, row.Universe);
    SetCell(List_, r, 3, row.BindIP);
    SetCell(List_, r, 4, row.DestinationIP);
    SetCell(List_, r, kColumnStatus, row.Status);
    // State image 1 or 2 picks the empty or the ticked box.
    ListView_SetItemState(List_, r, INDEXTOSTATEIMAGEMASK(row.Ticked ? kStateTicked : kStateEmpty),
                          LVIS_STATEIMAGEMASK);
  }
  // An out-of-range selection, such as -1, leaves no row selected.
  if (SelectedRow >= 0 && SelectedRow < kUniverseRowCount) {
    ListView_SetItemState(List_, SelectedRow, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
  }
  ::SendMessageW(List_, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(List_, nullptr, TRUE);
  Filling_ = false;
}

void TUniverseListWin::SetStatus(int Row, const std::string& Text) {
  SetCell(List_, Row, kColumnStatus, Text);
}

bool TUniverseListWin::Ticked(int Row) const {
  return ListView_GetCheckState(List_, static_cast<UINT>(Row)) != FALSE;
}

int TUniverseListWin::SelectedRow() const {
  // Gives -1 when no row is selected.
  return ListView_GetNextItem(List_, -1, LVNI_SELECTED);
}

LRESULT TUniverseListWin::CustomDraw(NMLVCUSTOMDRAW& Draw) const {
  switch (Draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    case CDDS_ITEMPREPAINT:
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      // The selected row in garnet, whether or not the list has the focus;
      // the system's selection colours never show.
      const int row = static_cast<int>(Draw.nmcd.dwItemSpec);
      const bool selected = (ListView_GetItemState(List_, row, LVIS_SELECTED) & LVIS_SELECTED) != 0;
      Draw.clrText =
          selected ? garnet::ToColorRef(garnet::kSelectionText) : garnet::ToColorRef(garnet::kText);
      Draw.clrTextBk = selected ? garnet::ToColorRef(garnet::kSelection)
                                : garnet::ToColorRef(garnet::kListBackground);
      // Without these flags the system would paint its own highlight over clrText and clrTextBk.
      Draw.nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
      // Filled once per row at the item stage, not again for each cell.
      if (selected && (Draw.nmcd.dwDrawStage & CDDS_SUBITEM) == 0) {
        // The whole row, the check box's cell included, which the system leaves black.
        RECT bounds{};
        ListView_GetItemRect(List_, row, &bounds, LVIR_BOUNDS);
        const TUniqueBrush brush(::CreateSolidBrush(garnet::ToColorRef(garnet::kSelection)));
        ::FillRect(Draw.nmcd.hdc, &bounds, brush.Get());
      }
      // CDRF_NEWFONT makes the system use the colours set above. Only the item stage asks for the
      // per-cell stage, where the same colours are set again.
      return (Draw.nmcd.dwDrawStage & CDDS_SUBITEM) != 0 ? CDRF_NEWFONT
                                                         : CDRF_NEWFONT | CDRF_NOTIFYSUBITEMDRAW;
    }
    case CDDS_POSTPAINT:
      // Drawn after the system's painting so the garnet lines lie on top of the grey ones.
      PaintGrid(Draw.nmcd.hdc);
      return CDRF_DODEFAULT;
    default:
      return CDRF_DODEFAULT;
  }
}

// The grid in the look's dark garnet over the system's grey one: a line under
// every row and right of every column.
void TUniverseListWin::PaintGrid(HDC Dc) const {
  RECT client{};
  ::GetClientRect(List_, &client);
  const int count = ListView_GetItemCount(List_);
  // An empty list gets no grid.
  if (count == 0) return;
  RECT first{};
  RECT last{};
  ListView_GetItemRect(List_, ListView_GetTopIndex(List_), &first, LVIR_BOUNDS);
  ListView_GetItemRect(List_, count - 1, &last, LVIR_BOUNDS);
  const TUniqueBrush grid(::CreateSolidBrush(garnet::ToColorRef(garnet::kGrid)));
  // Lines stop at the last row or at the client's bottom, whichever comes first.
  const int bottom = last.bottom < client.bottom ? last.bottom : client.bottom;
  int x = first.left;
  // The system draws a column's line on the next column's first pixel, and a
  // row's line on its last pixel, with one above the first row.
  for (std::size_t c = 0; c < kUniverseColumns.size(); ++c) {
    // x walks the right edges of the columns. For example, widths 30 and 80 starting from x 0 give
    // lines at 30 and 110.
    x += ListView_GetColumnWidth(List_, static_cast<int>(c));
    const RECT line{x, first.top - 1, x + 1, bottom};
    ::FillRect(Dc, &line, grid.Get());
  }
  const RECT top{first.left, first.top - 1, x + 1, first.top};
  ::FillRect(Dc, &top, grid.Get());
  // Starts at the first visible row and stops at the first row below the client area.
  for (int r = ListView_GetTopIndex(List_); r < count; ++r) {
    RECT row{};
    ListView_GetItemRect(List_, r, &row, LVIR_BOUNDS);
    if (row.top >= client.bottom) break;
    const RECT line{row.left, row.bottom - 1, x + 1, row.bottom};
    ::FillRect(Dc, &line, grid.Get());
  }
}

// Every heading is drawn here and the system's drawing is skipped.
LRESULT TUniverseListWin::HeaderDraw(NMCUSTOMDRAW& Draw) const {
  switch (Draw.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    case CDDS_ITEMPREPAINT: {
      const int column = static_cast<int>(Draw.dwItemSpec);
      const std::wstring heading =
          column >= 0 && column < static_cast<int>(kUniverseColumns.size())
              ? Widen(kUniverseColumns.at(static_cast<std::size_t>(column)).Heading)
              : std::wstring();
      garnet::DrawHeading(Draw.hdc, Draw.rc, heading, Font_, column == kColumnActive);
      return CDRF_SKIPDEFAULT;
    }
    case CDDS_POSTPAINT: {
      // The heading's rest right of the last column.
      RECT client{};
      ::GetClientRect(Header_, &client);
      const int count = Header_GetItemCount(Header_);
      RECT lastItem{};
      if (count > 0) Header_GetItemRect(Header_, count - 1, &lastItem);
      // With no columns, lastItem stays an empty rectangle at 0, so the whole header is drawn as
      // blank.
      if (lastItem.right < client.right) {
        garnet::DrawHeading(Draw.hdc, RECT{lastItem.right, client.top, client.right, client.bottom},
                            L"", Font_, false);
      }
      return CDRF_DODEFAULT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

LRESULT CALLBACK TUniverseListWin::ListProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                                            UINT_PTR /*Id*/, DWORD_PTR Self) {
  auto* self = reinterpret_cast<TUniverseListWin*>(Self);
  if (Message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(LParam);
    // The header sends its custom-draw notifications to its parent, the list, so they are answered
    // here and never reach the list's own parent.
    if (header->hwndFrom == self->Header_ && header->code == NM_CUSTOMDRAW) {
      return self->HeaderDraw(*reinterpret_cast<NMCUSTOMDRAW*>(LParam));
    }
  }
  // The list handles the character first, for example by moving the selection. The parent is then
  // told by a posted message, which it handles only after the list has changed.
  if (Message == WM_CHAR) {
    const LRESULT result = ::DefSubclassProc(Window, Message, WParam, LParam);
    ::PostMessageW(::GetParent(Window), kListCharacterMessage, 0, 0);
    return result;
  }
  return ::DefSubclassProc(Window, Message, WParam, LParam);
}

LRESULT CALLBACK TUniverseListWin::HeaderProc(HWND Window, UINT Message, WPARAM WParam,
                                              LPARAM LParam, UINT_PTR /*Id*/, DWORD_PTR Self) {
  if (Message == HDM_LAYOUT) {
    // The heading as tall as the look's, whatever the font asks.
    auto* layout = reinterpret_cast<HDLAYOUT*>(LParam);
    // Saved before the default handling moves prc, so the list's rows start just under the
    // header's fixed height.
    const RECT area = *layout->prc;
    const LRESULT result = ::DefSubclassProc(Window, Message, WParam, LParam);
    const int height = reinterpret_cast<TUniverseListWin*>(Self)->HeaderHeight_;
    // Overrides the height the default handling chose from the font.
    layout->pwpos->cy = height;
    layout->prc->top = area.top + height;
    return result;
  }
  return ::DefSubclassProc(Window, Message, WParam, LParam);
}

}  // namespace pallador
