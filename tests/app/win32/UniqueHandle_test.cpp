#include "app/win32/UniqueHandle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/win32/GarnetDraw.h"

namespace pallador {
namespace {

// Handles freed by the fake owner, in order.
std::vector<int*> gFreed;

struct TFakeFree {
  void operator()(int* Handle) const { gFreed.push_back(Handle); }
};
using TFakeOwner = TUniqueHandle<int*, TFakeFree>;

// Each handle is freed exactly once, by its last owner: at destruction, when
// replaced, and never after it was let go or moved away.
TEST(UniqueHandleTest, EachHandleIsFreedOnceByItsLastOwner) {
  int a = 0;
  int b = 0;
  int c = 0;
  gFreed.clear();
  {
    TFakeOwner first(&a);
    TFakeOwner second(std::move(first));
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_TRUE(gFreed.empty());

    TFakeOwner third(&b);
    third = std::move(second);  // b goes, a moves on
    EXPECT_EQ(gFreed, std::vector<int*>{&b});
    EXPECT_EQ(third.Get(), &a);

    third.Reset(&a);  // the same handle again: kept, not freed
    EXPECT_EQ(gFreed, std::vector<int*>{&b});
    third.Reset(&c);
    EXPECT_EQ(gFreed, (std::vector<int*>{&b, &a}));

    TFakeOwner released(third.Release());
    EXPECT_FALSE(third);
    auto& self = released;
    released = std::move(self);  // a move onto itself keeps the handle
    EXPECT_EQ(released.Get(), &c);
  }
  EXPECT_EQ(gFreed, (std::vector<int*>{&b, &a, &c}));
}

// The real owners free the system's objects: a window is destroyed, a font
// deleted, when its owner goes or takes another.
TEST(UniqueHandleTest, TheSystemsObjectsGoWithTheirOwners) {
  HWND handle = nullptr;
  {
    const TUniqueWindow window(::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                                 nullptr, ::GetModuleHandleW(nullptr), nullptr));
    handle = window.Get();
    ASSERT_TRUE(::IsWindow(handle));
  }
  EXPECT_FALSE(::IsWindow(handle));

  TUniqueFont font = garnet::MakeDialogFont(96, false);
  HFONT first = font.Get();
  ASSERT_EQ(::GetObjectType(first), static_cast<DWORD>(OBJ_FONT));
  font = garnet::MakeDialogFont(120, true);
  EXPECT_EQ(::GetObjectType(first), 0U);
  HFONT second = font.Get();
  ASSERT_EQ(::GetObjectType(second), static_cast<DWORD>(OBJ_FONT));
  font.Reset();
  EXPECT_EQ(::GetObjectType(second), 0U);
}

}  // namespace
}  // namespace pallador
