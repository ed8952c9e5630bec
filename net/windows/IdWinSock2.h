#pragma once

#include <winsock2.h>

#include <string>

namespace pallador::IdWinSock2 {

// The run-time binding of Windows Sockets 2: "WS2_32.DLL" is loaded by the
// first WSAStartup, and every other entry point is looked up by name at its
// first call; later calls go straight to it. A call while the library is not
// loaded, or to an entry point the library lacks, raises EIdWS2StubError.
// The library stays loaded and started until process exit, when WSACleanup
// runs and it is unloaded.
// Thread: any; the loading and each lookup are guarded by one lock.

// Starts the sockets interface once per process (WSAStartup 2.2). Raises
// EIdWS2StubError when the library cannot be loaded and
// EIdStackInitializationFailed when WSAStartup fails; the next call tries again.
void Startup();
bool Started();

SOCKET socket(int Af, int Type, int Protocol);
int bind(SOCKET S, const sockaddr* Name, int NameLength);
int connect(SOCKET S, const sockaddr* Name, int NameLength);
int getsockname(SOCKET S, sockaddr* Name, int* NameLength);
int setsockopt(SOCKET S, int Level, int Option, const char* Value, int Length);
int select(int Count, fd_set* Read, fd_set* Write, fd_set* Error, const timeval* Timeout);
int recvfrom(SOCKET S, char* Buffer, int Length, int Flags, sockaddr* From, int* FromLength);
int sendto(SOCKET S, const char* Buffer, int Length, int Flags, const sockaddr* To, int ToLength);
int shutdown(SOCKET S, int How);
int closesocket(SOCKET S);
hostent* gethostbyname(const char* Name);
int WSAIoctl(SOCKET S, DWORD Code, void* In, DWORD InLength, void* Out, DWORD OutLength,
             DWORD* Returned);
int WSAGetLastError();
u_short htons(u_short Value);
u_short ntohs(u_short Value);

// The message of EIdWS2StubError: Title, then ": " and the system's text for
// Code, or Title alone when Code is 0.
std::string StubErrorMessage(const std::string& Title, unsigned long Code);

}  // namespace pallador::IdWinSock2
