/*
 * GUI tests of TfrmConfigPort driven over a TPortDialogModel that each test owns. QTest keys,
 * clicks and pastes reach the line edits. The dialog writes the text into that same model object,
 * and OK's enabled state follows the model's check. Tests that need exec() act inside it through
 * TModalDriver. Universe mode shows the universe, bind and destination fields. Input mode hides
 * the universe and destination fields and their labels.
 */
#include "app/qt/frConfigPort.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "GuiDriver.h"
#include "support/IPAddressCases.h"

namespace pallador {
namespace {

// The two uses, drawn from the models the main window makes.
TPortDialogModel UniverseMode(const char* Bind, const char* Destination) {
  // Slot 2 is used throughout, so edUniverse is expected to show "2".
  return TPortDialogModel::UniverseMode(2, Bind, Destination);
}

// Deletes the field's last character, as a user would.
void Backspace(QLineEdit* Edit) {
  Edit->setFocus();
  // The cursor moves to the end with no selection, so the Backspace removes one character rather
  // than a selected range.
  Edit->end(false);
  QTest::keyClick(Edit, Qt::Key_Backspace);
}

// The same edits as the model test, but made through real key events on the widgets.
TEST(PortDialog, TypingInEitherFieldMovesOk) {
  TPortDialogModel model = UniverseMode("192.168.0.10", "192.168.0.30");
  TfrmConfigPort dialog(nullptr, model);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Port configuration");
  EXPECT_EQ(dialog.edUniverse->text(), "2");
  EXPECT_EQ(dialog.edBindIP->text(), "192.168.0.10");
  EXPECT_EQ(dialog.edDestinationIP->text(), "192.168.0.30");
  // In universe mode every label is visible.
  for (QLabel* label : {dialog.lbUniverse, dialog.sLabel2, dialog.lbDestinationIP}) {
    EXPECT_FALSE(label->isHidden()) << label->text().toStdString();
  }
  EXPECT_TRUE(dialog.btOk->isEnabled());

  for (QLineEdit* edit : {dialog.edDestinationIP, dialog.edBindIP}) {
    Backspace(edit);  // "...0.1" / "...0.3" still pass
    EXPECT_TRUE(dialog.btOk->isEnabled()) << edit->text().toStdString();
    Backspace(edit);  // "192.168.0." ends with a dot
    EXPECT_FALSE(dialog.btOk->isEnabled()) << edit->text().toStdString();
    QTest::keyClicks(edit, "7");
    EXPECT_TRUE(dialog.btOk->isEnabled()) << edit->text().toStdString();
  }
  // The dialog wrote into the very model object it was given.
  EXPECT_EQ(model.BindIP(), "192.168.0.7");
  EXPECT_EQ(model.DestinationIP(), "192.168.0.7");
}

TEST(PortDialog, UniverseModeOpensDisabledWhenAStoredAddressFails) {
  TPortDialogModel model = UniverseMode("192.168.0.10", "");
  TfrmConfigPort dialog(nullptr, model);
  // The button state is set at construction, before the dialog is shown.
  EXPECT_FALSE(dialog.btOk->isEnabled());
}

TEST(PortDialog, InputModeOpensDisabledUntilTheFirstChange) {
  TPortDialogModel model = TPortDialogModel::InputMode("2.0.0.10");
  TfrmConfigPort dialog(nullptr, model);
  dialog.show();
  for (QWidget* hidden : std::initializer_list<QWidget*>{
           dialog.lbUniverse, dialog.edUniverse, dialog.lbDestinationIP, dialog.edDestinationIP}) {
    EXPECT_TRUE(hidden->isHidden()) << hidden->metaObject()->className();
  }
  // sLabel2 labels the bind field, which input mode keeps.
  EXPECT_FALSE(dialog.sLabel2->isHidden());
  EXPECT_EQ(dialog.edBindIP->text(), "2.0.0.10");
  EXPECT_FALSE(dialog.btOk->isEnabled());

  // One character typed and removed leaves the same text, but OK turns on, because a change has
  // now happened.
  QTest::keyClicks(dialog.edBindIP, "1");
  Backspace(dialog.edBindIP);
  EXPECT_EQ(dialog.edBindIP->text(), "2.0.0.10");
  EXPECT_TRUE(dialog.btOk->isEnabled());
}

// A fresh dialog for each case, so no earlier change carries over.
TEST(PortDialog, InputModeOkFollowsTheTypedAddress) {
  for (const testsupport::TAddressCase& c : testsupport::kAddressCases) {
    TPortDialogModel model = TPortDialogModel::InputMode("2.0.0.10");
    TfrmConfigPort dialog(nullptr, model);
    dialog.show();
    dialog.edBindIP->setFocus();
    dialog.edBindIP->selectAll();
    // Select all and Delete empty the field, which counts as the first change. Only the typed text
    // then decides OK.
    QTest::keyClick(dialog.edBindIP, Qt::Key_Delete);
    QTest::keyClicks(dialog.edBindIP, QString::fromUtf8(c.Text));
    // An ASSERT here stops the test if the field refused any character, since the OK check would
    // mean nothing then.
    ASSERT_EQ(dialog.edBindIP->text().toStdString(), c.Text);
    EXPECT_EQ(dialog.btOk->isEnabled(), c.Valid) << '"' << c.Text << "\": " << c.Rule;
  }
}

TEST(PortDialog, EnterPressesOkOnlyWhileItIsEnabled) {
  struct Case {
    const char* Destination;
    int Result;
  };
  // With a destination ending in a dot, OK is disabled and Enter leaves the dialog open. The
  // driver then ends it with -1.
  for (const Case c : {Case{"192.168.0.30", QDialog::Accepted}, Case{"192.168.0.", -1}}) {
    // Return on the main keyboard and Enter on the keypad.
    for (const bool keypad : {false, true}) {
      TPortDialogModel model = UniverseMode("192.168.0.10", c.Destination);
      TfrmConfigPort dialog(nullptr, model);
      // The driver is made before exec(). Its timer finds the dialog once exec() makes it modal,
      // and then runs the body inside that loop.
      testsupport::TModalDriver driver([keypad](TfrmConfigPort& d) {
        if (keypad) {
          QTest::keyClick(d.edDestinationIP, Qt::Key_Enter, Qt::KeypadModifier);
        } else {
          QTest::keyClick(d.edDestinationIP, Qt::Key_Return);
        }
        // Still open when Enter did nothing: end it with a result of our own.
        if (d.isVisible()) d.done(-1);
      });
      EXPECT_EQ(dialog.exec(), c.Result) << c.Destination << (keypad ? " keypad" : "");
      // Shows the body really ran, so the result came from the key, not from the watchdog.
      EXPECT_TRUE(driver.Ran());
    }
  }
}

TEST(PortDialog, OnlyOkAccepts) {
  struct Case {
    const char* Way;
    std::function<void(TfrmConfigPort&)> Close;
    int Result;
  };
  // Only OK gives Accepted. Both the window's close and Esc give Rejected.
  const Case cases[] = {
      {"OK", [](TfrmConfigPort& d) { QTest::mouseClick(d.btOk, Qt::LeftButton); },
       QDialog::Accepted},
      {"close button", [](TfrmConfigPort& d) { d.close(); }, QDialog::Rejected},
      {"Esc", [](TfrmConfigPort& d) { QTest::keyClick(d.edBindIP, Qt::Key_Escape); },
       QDialog::Rejected},
  };
  for (const Case& c : cases) {
    TPortDialogModel model = UniverseMode("192.168.0.10", "192.168.0.30");
    TfrmConfigPort dialog(nullptr, model);
    testsupport::TModalDriver driver(c.Close);
    EXPECT_EQ(dialog.exec(), c.Result) << c.Way;
  }
}

// The universe field is disabled, so it holds its text and is skipped by Tab.
TEST(PortDialog, UniverseFieldTakesNoFocusOrInput) {
  TPortDialogModel model = UniverseMode("192.168.0.10", "192.168.0.30");
  TfrmConfigPort dialog(nullptr, model);
  dialog.show();
  // Waiting for exposure and activating the window lets focus and Tab behave as they would for a
  // user.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.activateWindow();

  // Tab walks the address fields and OK, never the universe field.
  dialog.edBindIP->setFocus();
  // Tab goes from bind to destination, then OK, then wraps back to bind.
  for (QWidget* next :
       std::initializer_list<QWidget*>{dialog.edDestinationIP, dialog.btOk, dialog.edBindIP}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }
  QTest::keyClicks(dialog.edUniverse, "5");
  EXPECT_EQ(dialog.edUniverse->text(), "2");
  EXPECT_FALSE(dialog.edUniverse->isEnabled());
}

TEST(PortDialog, APasteKeepsOnlyTheTextBeforeTheFirstLineBreak) {
  // Ctrl+V from the clipboard into each address field, as a user pastes.
  const struct {
    bool InputMode;
    bool Destination;
    const char* Clipboard;
    const char* Field;
  } cases[] = {
      {false, false, "127.0.6.20\n", "127.0.6.20"},
      {false, true, "127.0.6.21\r\n", "127.0.6.21"},
      {false, true, "127.0.6.22\n127.0.6.23\n", "127.0.6.22"},
      {true, false, "127.0.6.24\n", "127.0.6.24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Clipboard);
    // Input mode has only the bind field, so every input-mode case pastes into bind.
    TPortDialogModel model = c.InputMode ? TPortDialogModel::InputMode("2.0.0.10")
                                         : UniverseMode("192.168.0.10", "192.168.0.30");
    TfrmConfigPort dialog(nullptr, model);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* edit = c.Destination ? dialog.edDestinationIP : dialog.edBindIP;
    edit->setFocus();
    // With everything selected, the paste replaces the whole field with the clipboard's first
    // line.
    edit->selectAll();
    QGuiApplication::clipboard()->setText(c.Clipboard);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), c.Field);
    EXPECT_EQ(c.Destination ? model.DestinationIP() : model.BindIP(), c.Field);
    // Each first line is a valid address, so OK stays enabled.
    EXPECT_TRUE(dialog.btOk->isEnabled());
  }

  // Into the middle of an address: the text after the cursor stays.
  TPortDialogModel model = UniverseMode("192.168.0.10", "192.168.0.30");
  TfrmConfigPort dialog(nullptr, model);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.edBindIP->setFocus();
  dialog.edBindIP->setSelection(8, 1);  // the "0" of "192.168.0.10"
  QGuiApplication::clipboard()->setText("7\n8");
  QTest::keyClick(dialog.edBindIP, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(dialog.edBindIP->text(), "192.168.7.10");
  // The cursor sits just after the inserted "7", at position 9, not after the dropped text.
  EXPECT_EQ(dialog.edBindIP->cursorPosition(), 9);
  EXPECT_EQ(model.BindIP(), "192.168.7.10");
  EXPECT_TRUE(dialog.btOk->isEnabled());
}

}  // namespace
}  // namespace pallador
