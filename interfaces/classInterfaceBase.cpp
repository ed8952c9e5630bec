/*
 * Shared port plumbing. The virtuals do nothing by default. The two helpers finish a subclass's
 * Connect and Disconnect by setting PortState, the error fields and NetworkDown together.
 */
#include "interfaces/classInterfaceBase.h"

#include <utility>

#include "artnet/classArtNet.h"

namespace pallador {

TInterfaceBase::TInterfaceBase(TComponent* Owner, std::string ABindIP)
    : TComponent(Owner), BindIP(std::move(ABindIP)) {}

std::string TInterfaceBase::GetLogName() {
  return {};
}

void TInterfaceBase::Update() {}

void TInterfaceBase::Disconnect() {}

void TInterfaceBase::Connect() {}

void TInterfaceBase::CloseUnlessOpen(TArtNet& Endpoint) {
  // Stamped on every Connect, failed or not, so the retry of waiting ports counts its second from
  // here.
  LastConnect = std::chrono::steady_clock::now();
  ErrorCode = 0;
  NetworkDown = false;
  bool open = false;
  try {
    open = Endpoint.IsOpen();
  } catch (...) {
    // Whatever failed, the endpoint does not listen or send.
  }
  if (open) return;
  Endpoint.Close();
  HasError = true;
  StatusText = Endpoint.GetShortError();
  ErrorCode = Endpoint.ErrorCode;
  PortState = 0;
}

void TInterfaceBase::CloseOpenPort(TArtNet& Endpoint) {
  Endpoint.Close();
  PortState = 0;
  HasError = false;
  StatusText.clear();
  ErrorCode = 0;
  NetworkDown = false;
}

}  // namespace pallador
