#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace pallador::testsupport {

// Whether this Windows program runs under wine (which exports its version
// from ntdll). Tests skip with the measured reason what wine cannot emulate.
inline bool UnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Measured: wine binds a UDP socket for an address as 0.0.0.0 on that
// address's interface, so a bind to an address that is not local succeeds.
inline constexpr const char* kWineBindsAnyAddress =
    "wine binds a UDP socket for an address as 0.0.0.0 on that address's interface (or on none), "
    "so a bind to a non-local address does not fail with 10049";
// Measured: for the same reason two addresses of one interface share its port.
inline constexpr const char* kWineSharesThePortOfAnInterface =
    "wine binds a UDP socket for an address as 0.0.0.0 on that address's interface, so two "
    "servers on two addresses of one interface collide on port 6454";
// Measured: for the same reason a datagram leaves with the interface's own
// address (127.0.0.1 on loopback), not the address the sender was bound to.
inline constexpr const char* kWineSendsFromTheInterface =
    "wine binds a UDP socket for an address as 0.0.0.0 on that address's interface, so a "
    "datagram leaves with the interface's primary address (127.0.0.1 on loopback), not the bound "
    "one";
// Measured: wine's XML parser reports its parse errors at line 0, column 0.
inline constexpr const char* kWineParserGivesNoPosition =
    "wine's XML parser reports no line and column for a parse error";
inline constexpr const char* kNoNamespacesOnWindows =
    "network namespaces with veth pairs are Linux's (and need root); the Windows build runs in "
    "the one namespace it is started in";

}  // namespace pallador::testsupport
