#pragma once

namespace pallador {

// The Windows Sockets error numbers that the socket layer tests, raises or
// maps to. Users read them in status texts ("Socket Error # 10049" becomes
// "Error, socket not available"), so they are the same on every OS; the text
// of each is in TIdStack::SocketErrorText.
constexpr int kWsaBadFile = 10009;
constexpr int kWsaAccessDenied = 10013;
constexpr int kWsaBadAddress = 10014;
constexpr int kWsaInvalidArgument = 10022;
constexpr int kWsaWouldBlock = 10035;
constexpr int kWsaNotSocket = 10038;
constexpr int kWsaMessageTooLong = 10040;
constexpr int kWsaBadProtocolOption = 10042;
constexpr int kWsaSocketTypeNotSupported = 10044;
constexpr int kWsaAddressFamilyNotSupported = 10047;
constexpr int kWsaAddressInUse = 10048;
constexpr int kWsaAddressNotAvailable = 10049;
constexpr int kWsaNetworkDown = 10050;
constexpr int kWsaNoBuffers = 10055;
constexpr int kWsaHostUnreachable = 10065;
// The resolver's failures (11000 + h_errno).
constexpr int kWsaHostNotFound = 11001;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaNoRecovery = 11003;
constexpr int kWsaNoData = 11004;

}  // namespace pallador
