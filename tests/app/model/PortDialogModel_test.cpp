#include "app/model/PortDialogModel.h"

#include <gtest/gtest.h>

#include "support/IPAddressCases.h"

namespace pallador {
namespace {

using TMode = TPortDialogModel::TMode;

TEST(PortDialogModel, UniverseModeShowsTheSlotAndOkFollowsBothAddresses) {
  TPortDialogModel dialog = TPortDialogModel::UniverseMode(2, "192.168.0.10", "192.168.0.30");
  EXPECT_EQ(dialog.Mode(), TMode::Universe);
  EXPECT_EQ(dialog.UniverseText(), "2");
  EXPECT_EQ(dialog.BindIP(), "192.168.0.10");
  EXPECT_EQ(dialog.DestinationIP(), "192.168.0.30");
  EXPECT_TRUE(dialog.OkEnabled());

  // The last digit of either address deleted, then the dot before it, then one typed.
  using TSetter = void (TPortDialogModel::*)(const std::string&);
  struct Field {
    TSetter Set;
    const char* Full;
  };
  for (const Field field : {Field{&TPortDialogModel::SetDestinationIP, "192.168.0.30"},
                            Field{&TPortDialogModel::SetBindIP, "192.168.0.10"}}) {
    SCOPED_TRACE(field.Full);
    const std::string full = field.Full;
    (dialog.*field.Set)(full.substr(0, full.size() - 1));  // "192.168.0.1" still passes
    EXPECT_TRUE(dialog.OkEnabled());
    (dialog.*field.Set)(full.substr(0, full.size() - 2));  // "192.168.0." ends with a dot
    EXPECT_FALSE(dialog.OkEnabled());
    EXPECT_FALSE(dialog.btOkClick());
    EXPECT_FALSE(dialog.Enter());
    (dialog.*field.Set)(full.substr(0, full.size() - 2) + "7");
    EXPECT_TRUE(dialog.OkEnabled());
    EXPECT_TRUE(dialog.btOkClick());
    EXPECT_TRUE(dialog.Enter());
  }
}

TEST(PortDialogModel, UniverseModeOpensDisabledWhenAStoredAddressFails) {
  struct Case {
    const char* Bind;
    const char* Destination;
  };
  for (const Case c : {Case{"192.168.0.10", ""}, Case{"", "192.168.0.30"},
                       Case{"192.168.0.256", "192.168.0.30"}, Case{"192.168.0.10", "1..2.3.4"}}) {
    const TPortDialogModel dialog = TPortDialogModel::UniverseMode(0, c.Bind, c.Destination);
    EXPECT_FALSE(dialog.OkEnabled()) << '"' << c.Bind << "\" \"" << c.Destination << '"';
  }
}

TEST(PortDialogModel, InputModeOpensDisabledUntilTheFirstChange) {
  TPortDialogModel dialog = TPortDialogModel::InputMode("2.0.0.10");
  EXPECT_EQ(dialog.Mode(), TMode::Input);
  EXPECT_EQ(dialog.BindIP(), "2.0.0.10");
  EXPECT_EQ(dialog.DestinationIP(), "");
  EXPECT_FALSE(dialog.OkEnabled());  // even though 2.0.0.10 is valid
  EXPECT_FALSE(dialog.Enter());

  dialog.SetBindIP("2.0.0.10");  // the text it already holds: no change
  EXPECT_FALSE(dialog.OkEnabled());

  // One character typed and deleted again: the check now ignores the hidden destination.
  dialog.SetBindIP("2.0.0.101");
  dialog.SetBindIP("2.0.0.10");
  EXPECT_TRUE(dialog.OkEnabled());
  EXPECT_TRUE(dialog.Enter());
}

TEST(PortDialogModel, InputModeOkFollowsTheTypedAddress) {
  for (const testsupport::TAddressCase& c : testsupport::kAddressCases) {
    TPortDialogModel dialog = TPortDialogModel::InputMode("2.0.0.10");
    dialog.SetBindIP("");
    dialog.SetBindIP(c.Text);
    EXPECT_EQ(dialog.OkEnabled(), c.Valid) << '"' << c.Text << "\": " << c.Rule;
    EXPECT_EQ(dialog.btOkClick(), c.Valid) << '"' << c.Text << "\": " << c.Rule;
  }
}

TEST(PortDialogModel, AnInsertKeepsOnlyItsFirstLine) {
  // Held, the text after the insert, the cursor just after the inserted text.
  const struct {
    const char* Held;
    const char* Edited;
    std::size_t Cursor;
    const char* Kept;
  } cases[] = {
      {"", "10.0.0.1\n", 9, "10.0.0.1"},     // a cell copied from a spreadsheet
      {"", "10.0.0.1\r\n", 10, "10.0.0.1"},  // a line from a Windows text file
      {"", "10.0.0.1\r", 9, "10.0.0.1"},     // a lone carriage return
      {"192.168.0.", "192.168.0.30\n2.0.0.1\n", 21, "192.168.0.30"},  // several lines
      {"1.2.3.4", "1.2.9\nx\n.4", 8, "1.2.9.4"},  // into the middle: the rest stays
      {"", "\n10.0.0.1", 9, ""},                  // nothing before the break
      {"1.2.3.4", "1.2.3.45", 8, "1.2.3.45"},     // no break: unchanged
      {"a\nb", "a\nbc", 4, "a\nbc"},              // a break already held is not an insert's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SingleLineInsert(c.Held, c.Edited, c.Cursor), c.Kept) << '"' << c.Edited << '"';
  }
}

}  // namespace
}  // namespace pallador
