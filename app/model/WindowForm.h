#pragma once

// The windows' form, for every toolkit: each window's client area and the box
// of each of its controls, in pixels at 96 pixels per inch from the client
// area's top left corner. The Qt windows place their controls at these boxes;
// the Win32 ones scale them to the window's monitor first.

namespace pallador {

// A control's place in its window's client area.
struct TBox {
  int Left;
  int Top;
  int Width;
  int Height;
};

struct TClientSize {
  int Width;
  int Height;
};

// The main window: a fixed client area and its controls, in the order it holds them.
struct TMainWindowForm {
  TClientSize Client;
  TBox btInput;
  TBox btReconnectOutputs;
  TBox ckUniverses;
  TBox sLabel1;
  TBox lbInputStatus;
};

inline constexpr TMainWindowForm kMainWindowForm{
    .Client = {608, 411},
    .btInput = {16, 16, 225, 25},
    .btReconnectOutputs = {349, 16, 244, 25},
    .ckUniverses = {16, 83, 577, 295},
    .sLabel1 = {16, 384, 577, 17},
    .lbInputStatus = {16, 48, 577, 17},
};

// The port dialog: a fixed client area and its controls, in the order it holds them.
struct TPortDialogForm {
  TClientSize Client;
  TBox lbUniverse;
  TBox edUniverse;
  TBox edBindIP;
  TBox sLabel2;
  TBox edDestinationIP;
  TBox lbDestinationIP;
  TBox btOk;
};

inline constexpr TPortDialogForm kPortDialogForm{
    .Client = {318, 177},
    .lbUniverse = {15, 48, 110, 13},
    .edUniverse = {136, 44, 89, 21},
    .edBindIP = {136, 68, 121, 21},
    .sLabel2 = {15, 72, 110, 13},
    .edDestinationIP = {136, 92, 121, 21},
    .lbDestinationIP = {15, 96, 110, 13},
    .btOk = {96, 131, 129, 30},
};

}  // namespace pallador
