/*
 * Checks that CentredFrame puts a frame of a given size at the centre of a monitor's work area.
 * Where the centre falls on half a pixel, the frame moves toward the left and top. A frame larger
 * than the area is pinned to the area's left or top edge instead. The cases cover monitors at
 * negative coordinates, odd sizes, and frames sized at 100 %, 150 % and 200 % scale.
 */
#include "app/model/FrameCentre.h"

#include <gtest/gtest.h>

namespace pallador {
namespace {

// About the main window's frame (a 608 x 411 client area with a dialog border
// and a title bar) at 100 %, 150 % and 200 % scale.
constexpr int kWidth100 = 616;
constexpr int kHeight100 = 442;
// The larger sizes are the 100 % ones scaled: 616 × 1.5 = 924 and 442 × 1.5 = 663.
constexpr int kWidth150 = 924;
constexpr int kHeight150 = 663;
constexpr int kWidth200 = 1232;
constexpr int kHeight200 = 884;

TEST(CentredFrame, SitsAtTheCentreOfTheWorkAreaOfItsMonitor) {
  struct Case {
    const char* Name;
    int Width, Height;
    TScreenRect WorkArea;
    TScreenRect Expected;
  };
  // Example, the first case: (1920 − 616) / 2 = 652 and (1040 − 442) / 2 = 299, giving 652..1268
  // by 299..741. For the odd sizes, (1280 − 617) / 2 = 331.5 becomes 331, and on the area from
  // −1281 it becomes −950.
  const Case cases[] = {
      {"primary, taskbar at the bottom",
       kWidth100,
       kHeight100,
       {0, 0, 1920, 1040},
       {652, 299, 1268, 741}},
      {"taskbar at the top", kWidth100, kHeight100, {0, 40, 1920, 1080}, {652, 339, 1268, 781}},
      {"right of the primary", kWidth100, kHeight100, {1920, 0, 3200, 984}, {2252, 271, 2868, 713}},
      {"left of the primary", kWidth100, kHeight100, {-1280, 0, 0, 1024}, {-948, 291, -332, 733}},
      {"above the primary", kWidth100, kHeight100, {0, -1080, 1920, 0}, {652, -761, 1268, -319}},
      // Half a pixel left of and above the centre, as on the primary monitor.
      {"left of and above, odd sizes", 617, 443, {-1281, -1025, -1, -1}, {-950, -735, -333, -292}},
      {"primary, odd sizes", 617, 443, {0, 0, 1280, 1024}, {331, 290, 948, 733}},
      {"150 % on a 1920 x 1040 work area",
       kWidth150,
       kHeight150,
       {0, 0, 1920, 1040},
       {498, 188, 1422, 851}},
      {"200 % on a monitor left of the primary",
       kWidth200,
       kHeight200,
       {-2560, 0, 0, 1400},
       {-1896, 258, -664, 1142}},
      {"wider than the work area",
       kWidth200,
       kHeight100,
       {-1024, 0, 0, 728},
       {-1024, 143, 208, 585}},
      {"taller than the work area", kWidth100, kHeight200, {0, 30, 800, 600}, {92, 30, 708, 914}},
      {"larger both ways, above the primary",
       kWidth200,
       kHeight200,
       {0, -600, 800, 0},
       {0, -600, 1232, 284}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // In every expected rectangle Right − Left is the width and Bottom − Top the height, so the
    // frame keeps its size wherever it lands. For example, 914 − 30 = 884 when it is taller than
    // the area.
    const TScreenRect frame = CentredFrame(c.Width, c.Height, c.WorkArea);
    // Each edge is compared on its own, so a failure names the edge that is off, under the case
    // name from SCOPED_TRACE.
    EXPECT_EQ(frame.Left, c.Expected.Left);
    EXPECT_EQ(frame.Top, c.Expected.Top);
    EXPECT_EQ(frame.Right, c.Expected.Right);
    EXPECT_EQ(frame.Bottom, c.Expected.Bottom);
  }
}

}  // namespace
}  // namespace pallador
