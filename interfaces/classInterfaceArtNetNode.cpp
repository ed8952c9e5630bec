/*
 * The input port. Connect opens its endpoint and hooks the ArtDmx handler, which copies each
 * received universe below 16 into the row of the same number in the universe table. Disconnect
 * closes only a port that is open.
 */
#include "interfaces/classInterfaceArtNetNode.h"

#include <utility>

#include "interfaces/UniverseTable.h"

namespace pallador {

namespace {
constexpr std::uint16_t kInputUniverses = 16;
}  // namespace

TInterfaceArtNetNode::TInterfaceArtNetNode(TComponent* Owner, TUDPFactory* UDPFactory,
                                           std::string ABindIP)
    : TInterfaceBase(Owner, std::move(ABindIP)),
      Endpoint(std::make_unique<TArtNet>(this, UDPFactory, BindIP, DestinationIP)) {}

TInterfaceArtNetNode::~TInterfaceArtNetNode() = default;

std::string TInterfaceArtNetNode::GetLogName() {
  return "LOG_" + BindIP;
}

void TInterfaceArtNetNode::Disconnect() {
  TInterfaceBase::Disconnect();
  if (PortState == 0) return;
  CloseOpenPort(*Endpoint);
}

void TInterfaceArtNetNode::Connect() {
  HasError = false;
  StatusText.clear();
  Endpoint->OnArtDMX = [this](TArtNet& Sender, std::uint16_t& PacketUniverse) {
    EndpointArtDMX(Sender, PacketUniverse);
  };
  try {
    Endpoint->Open();
    // Set only when Open does not throw; CloseUnlessOpen then resets it to 0 when the endpoint is
    // not listening.
    PortState = 2;
  } catch (...) {
    // The state below decides: IsOpen tells whether the endpoint listens.
  }
  CloseUnlessOpen(*Endpoint);
}

void TInterfaceArtNetNode::EndpointArtDMX(TArtNet& /*Sender*/, std::uint16_t& PacketUniverse) {
  // Universes 16 and higher are dropped, so only rows 0 to 15 are ever written.
  if (PacketUniverse >= kInputUniverses) return;
  UniverseTable().WriteRow(
      PacketUniverse, std::span(Endpoint->ReceiveTable[PacketUniverse].data(), kUniverseChannels));
}

}  // namespace pallador
