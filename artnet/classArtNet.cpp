#include "artnet/classArtNet.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "net/IdSocketErrors.h"
#include "net/IdStack.h"

namespace pallador {

namespace {
constexpr std::size_t kShortErrorLength = 25;
constexpr std::size_t kReceiveRows = 17;
}  // namespace

TArtNet::TArtNet(TComponent* Owner, TUDPFactory* AUDPFactory, std::string ABindIP,
                 std::string ADestinationIP)
    : TComponent(Owner),
      UDPFactory(AUDPFactory),
      LastPackReceived(std::chrono::system_clock::now() - std::chrono::hours(24)),
      BindIP(std::move(ABindIP)),
      DestinationIP(std::move(ADestinationIP)) {}

TArtNet::~TArtNet() {
  DetachReceiver();
}

bool TArtNet::Open() {
  ErrorText.clear();
  ErrorCode = 0;
  if (UDPFactory == nullptr) return false;
  if (OnArtDMX) {
    DetachReceiver();
    Receiver_ = UDPFactory->AttachReceiver(BindIP, TReceiver{this});
  }
  if (!UDPFactory->OpenPort(BindIP, kArtNetPort)) {
    ErrorText = UDPFactory->LastError;
    ErrorCode = UDPFactory->LastErrorCode;
  }
  Active = IsOpen();
  DestinationLookup_.reset();
  NameFailedBefore_ = false;
  if (Active && !TIdStack::ResolvesWithoutLookup(DestinationIP)) StartDestinationLookup();
  return Active;
}

void TArtNet::StartDestinationLookup() {
  NameFailedAt_ = {};
  DestinationLookup_ = std::make_unique<TIdHostLookup>(DestinationIP, NameLookupTimeout);
  DestinationLookup_->Start();
}

// The server the handler went to, not the one BindIP finds now: a text in
// another notation than the bound address's misses its own server.
void TArtNet::Close() {
  Active = false;
  OnArtDMX = nullptr;
  DetachReceiver();
}

void TArtNet::DetachReceiver() noexcept {
  if (const std::shared_ptr<TUDPFactory> pool = Receiver_.Pool.lock()) {
    pool->DetachReceiver(Receiver_);
  }
  Receiver_ = {};
}

bool TArtNet::IsOpen() {
  return UDPFactory != nullptr && UDPFactory->IsServerActive(BindIP);
}

void TArtNet::HandleDatagram(TIdUDPServer& /*Sender*/, std::span<const std::uint8_t> AData,
                             TIdSocketHandle& ABinding) {
  if (!Active) return;
  // An output's broadcast read back by this server's broadcast companions:
  // stored, it would write an output's row into the row of its wire universe.
  if (UDPFactory != nullptr && UDPFactory->IsOwnSource(ABinding.RemoteIP, ABinding.RemotePort)) {
    return;
  }
  try {
    const std::size_t count = std::min(AData.size(), DatagramBuffer.size());
    std::copy_n(AData.begin(), count, DatagramBuffer.begin());
    const ArtNetDatagram datagram = DecodeArtNet(std::span(DatagramBuffer.data(), count));
    if (datagram.Kind == ArtNetPacketKind::NotArtNet) return;
    LastPackReceived = std::chrono::system_clock::now();
    if (datagram.Kind != ArtNetPacketKind::ArtDmx) return;

    LastUniverse = datagram.PortAddress;
    if (datagram.PortAddress < kReceiveRows && datagram.Length <= kArtDmxMaxLength) {
      // Only the bytes this datagram carries: a Length that claims more must not
      // pull an earlier datagram's tail out of DatagramBuffer.
      const std::size_t carried = std::min<std::size_t>(datagram.DataCount, datagram.Length);
      std::copy_n(DatagramBuffer.begin() + kArtDmxHeaderSize, carried,
                  ReceiveTable[datagram.PortAddress].begin());
    }
    if (OnArtDMX) OnArtDMX(*this, LastUniverse);
  } catch (...) {
    // A datagram that fails to be handled is dropped; the next one is handled as usual.
  }
}

bool TArtNet::SendDmx(std::uint16_t Universe, std::span<const std::uint8_t> Data,
                      std::uint16_t Length) {
  try {
    if (Length > kArtDmxMaxLength || Data.size() < Length) {
      SetSendError("Invalid DMX frame length.");
      return false;
    }
    if (UDPFactory == nullptr) {
      SetSendError("No UDP endpoint pool.");
      return false;
    }
    const std::string* destination = &DestinationIP;
    if (!TIdStack::ResolvesWithoutLookup(DestinationIP)) {
      destination = LookedUpDestination();
      if (destination == nullptr) return false;
    }
    const std::size_t size = EncodeArtDmx(Universe, Data, Length, Packet);
    UDPFactory->SendTo(BindIP, *destination, kArtNetPort, std::span(Packet.data(), size));
    SendErrorText.clear();
    return true;
  } catch (const std::exception& e) {
    SetSendError(e.what());
  } catch (...) {
    SetSendError("Unknown send error.");
  }
  return false;
}

// The address the lookup found for DestinationIP; none, with SendErrorText
// set, while it has no answer or when it failed. Never waits for the
// resolver: a failed name's next lookup runs on a worker of its own.
const std::string* TArtNet::LookedUpDestination() {
  if (!DestinationLookup_ || DestinationLookup_->Host() != DestinationIP) {
    SetSendError(TIdStack::SocketErrorText(kWsaHostNotFound).c_str());
    return nullptr;
  }
  switch (DestinationLookup_->Poll()) {
    case TIdHostLookup::TState::Resolved:
      NameFailedBefore_ = false;
      return &DestinationLookup_->Address();
    case TIdHostLookup::TState::Failed: {
      SetSendError(DestinationLookup_->ErrorText().c_str());
      const auto now = std::chrono::steady_clock::now();
      if (NameFailedAt_ == std::chrono::steady_clock::time_point{}) {
        NameFailedAt_ = now;
      } else if (now - NameFailedAt_ >= NameRetryInterval) {
        NameFailedBefore_ = true;
        StartDestinationLookup();
      }
      return nullptr;
    }
    case TIdHostLookup::TState::Pending:
      break;
  }
  // Not an error yet: nothing is sent while waiting. A retry keeps showing
  // why the last lookup failed.
  if (!NameFailedBefore_) SendErrorText.clear();
  return nullptr;
}

bool TArtNet::IsWaitingForName() const {
  return DestinationLookup_ && DestinationLookup_->Host() == DestinationIP &&
         DestinationLookup_->State() == TIdHostLookup::TState::Pending;
}

void TArtNet::SetSendError(const char* Message) noexcept {
  try {
    SendErrorText = Message;
  } catch (...) {
    SendErrorText.clear();
  }
}

const TArtNet* TArtNet::ReceiverOf(const TUDPReadEvent& Handler) {
  const auto* receiver = Handler.target<TReceiver>();
  return receiver != nullptr ? receiver->Endpoint : nullptr;
}

std::string TArtNet::GetShortError() const {
  return ShortErrorText(ErrorText);
}

std::string TArtNet::GetShortSendError() const {
  return ShortErrorText(SendErrorText);
}

// Counted in characters of UTF-8 (a byte 10xxxxxx continues the character
// before it), so that a non-ASCII text is never cut inside a sequence.
std::string ShortErrorText(const std::string& Text) {
  std::string result;
  result.reserve(std::min(Text.size(), 4 * kShortErrorLength));
  std::size_t characters = 0;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const bool continues = (static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80;
    if (!continues && characters++ == kShortErrorLength) break;
    if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
      result.push_back(' ');
      ++i;
    } else {
      result.push_back(Text[i]);
    }
  }
  return result;
}

}  // namespace pallador
