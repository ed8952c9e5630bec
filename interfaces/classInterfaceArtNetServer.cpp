/*
 * An output port. Connect marks it open for sending when Open succeeds. Each Update copies the
 * table row numbered by Universe into OutputFrame and sends 512 channels under UniverseArtNet,
 * keeping the outcome in HasError and StatusText.
 */
#include "interfaces/classInterfaceArtNetServer.h"

#include <utility>

#include "interfaces/UniverseTable.h"

namespace pallador {

TInterfaceArtNetServer::TInterfaceArtNetServer(TComponent* Owner, TUDPFactory* UDPFactory,
                                               std::string ABindIP, std::string ADestinationIP)
    : TInterfaceBase(Owner, std::move(ABindIP)),
      Endpoint(std::make_unique<TArtNet>(this, UDPFactory, BindIP, std::move(ADestinationIP))) {
  // An output handles no received DMX.
  Endpoint->OnArtDMX = nullptr;
}

TInterfaceArtNetServer::~TInterfaceArtNetServer() = default;

std::string TInterfaceArtNetServer::GetLogName() {
  return "LOG_" + BindIP;
}

void TInterfaceArtNetServer::Update() {
  if (PortState != 1) return;
  // A Universe outside 0..63 reads as zeros, so such a port sends an all-zero frame.
  UniverseTable().ReadRow(
      Universe, std::span<std::uint8_t, kUniverseChannels>(OutputFrame.data(), kUniverseChannels));
  const bool sent = Endpoint->SendDmx(UniverseArtNet, OutputFrame, kUniverseChannels);
  HasError = !sent;
  // An output that puts nothing on the wire shows why, until a send succeeds again.
  if (sent) {
    StatusText.clear();
  } else {
    try {
      StatusText = Endpoint->GetShortSendError();
    } catch (...) {
      StatusText.clear();
    }
  }
}

void TInterfaceArtNetServer::Disconnect() {
  TInterfaceBase::Disconnect();
  if (PortState == 0) return;
  Endpoint->OnArtDMX = nullptr;
  CloseOpenPort(*Endpoint);
}

void TInterfaceArtNetServer::Connect() {
  HasError = false;
  StatusText.clear();
  try {
    // If Open returns false, PortState stays 0, and CloseUnlessOpen then records the endpoint's
    // error.
    if (Endpoint->Open()) PortState = 1;
  } catch (...) {
  }
  CloseUnlessOpen(*Endpoint);
}

}  // namespace pallador
