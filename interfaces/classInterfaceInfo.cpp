/*
 * Holds the seventeen interface slots with their settings and live ports. LoadFromNode and
 * SaveToNode move the settings to and from the config's interface elements. ConnectSlot builds the
 * port for the slot's type, copies the settings into it and connects it. UpdateAll drives every
 * port on the transmit tick, while RetryPortsWaitingForNetwork and CheckNetworkOfOpenPorts revisit
 * failed and open ports from the main thread. Status and Error turn a port's state into the text
 * and flag shown for the slot.
 */
#include "interfaces/classInterfaceInfo.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/classInterfaceArtNetNode.h"
#include "interfaces/classInterfaceArtNetServer.h"
#include "net/IdSocketErrors.h"
#include "net/IdText.h"

namespace pallador {

namespace {

constexpr std::int32_t kDefaultChannelCount = 512;
constexpr int kSlotCount = 17;

// Decimal with an optional sign, within 32 bits; "true"/"false" in any case read as 1/0.
std::optional<std::int32_t> ParseInteger(std::string_view Text) {
  if (EqualsIgnoringCase(Text, "true")) return 1;
  if (EqualsIgnoringCase(Text, "false")) return 0;
  // from_chars takes a '-' but no '+'.
  const bool plus = !Text.empty() && Text.front() == '+';
  if (plus) Text.remove_prefix(1);
  // A lone sign or "+-5" is refused, while "+5" parses as 5. A value past 32 bits, such as
  // 2147483648, fails in from_chars and gives nothing, as does trailing text like "12a".
  if (Text.empty() || (plus && Text.front() == '-')) return std::nullopt;
  std::int32_t value = 0;
  const char* end = Text.data() + Text.size();
  const auto [ptr, ec] = std::from_chars(Text.data(), end, value, 10);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// "true"/"false" in any case, or a decimal number of any size: non-zero is true.
std::optional<bool> ParseBoolean(std::string_view Text) {
  if (EqualsIgnoringCase(Text, "true")) return true;
  if (EqualsIgnoringCase(Text, "false")) return false;
  // One sign is skipped, so "-0" is false and "+0010" is true. Any length works because only
  // whether some digit is non-zero matters.
  if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) Text.remove_prefix(1);
  if (Text.empty()) return std::nullopt;
  bool nonZero = false;
  for (const char c : Text) {
    if (c < '0' || c > '9') return std::nullopt;
    nonZero = nonZero || c != '0';
  }
  return nonZero;
}

const char* BooleanText(bool Value) {
  return Value ? "True" : "False";
}

bool ReadBoolean(const TConfigNode& Node, const char* Name) {
  const std::optional<std::string> attribute = Node.Attribute(Name);
  if (!attribute) return false;
  // A missing attribute and an unreadable one both read as false.
  return ParseBoolean(attribute->c_str()).value_or(false);
}

std::int32_t ReadInteger(const TConfigNode& Node, const char* Name) {
  const std::optional<std::string> attribute = Node.Attribute(Name);
  if (!attribute) return 0;
  // An unreadable number reads as 0, the same as a missing one.
  return ParseInteger(attribute->c_str()).value_or(0);
}

std::string ReadText(const TConfigNode& Node, const char* Name, const char* Default) {
  return Node.Attribute(Name).value_or(Default);
}

constexpr const char* kNetworkDownText = "Error, network down";

// The three socket errors a user can act on, tested in this order.
struct TStatusWord {
  int Code;
  const char* Text;
};
constexpr TStatusWord kStatusWords[] = {
    {kWsaAddressNotAvailable, "Error, socket not available"},
    {kWsaAddressInUse, "Error, socket in use"},
    {kWsaNetworkDown, kNetworkDownText},
};

constexpr std::chrono::seconds kRetryInterval{1};

// A closed port whose open failed for want of its network: it may open by
// itself later. Any other failure (the address in use, say) waits for the user.
bool WaitsForNetwork(const TInterfaceBase& Port) {
  // Only address-not-available and network-down qualify; a port in use, or with any other code,
  // stays closed until the user reconnects.
  return Port.PortState == 0 && Port.HasError &&
         (Port.ErrorCode == kWsaAddressNotAvailable || Port.ErrorCode == kWsaNetworkDown);
}

}  // namespace

TInterfaceInfo::TInterfaceInfo(TComponent* Owner, TUDPFactory* AUDPFactory)
    : TComponent(Owner), UDPFactory(AUDPFactory) {}

TInterfaceInfo::~TInterfaceInfo() = default;

void TInterfaceInfo::CreateInterfaceObject() {
  // The old port is disconnected before it is destroyed, so its endpoint closes first.
  if (InterfaceObject) {
    InterfaceObject->Disconnect();
    InterfaceObject.reset();
  }
  // Only the two Art-Net kinds get a port. Any other type, the USB ones included, leaves
  // InterfaceObject empty, and ConnectSlot then does nothing.
  if (InterfaceType == kTypeArtNetNodeInput) {
    InterfaceObject = std::make_unique<TInterfaceArtNetNode>(this, UDPFactory, Port);
  } else if (InterfaceType == kTypeArtNetServerOutput) {
    InterfaceObject = std::make_unique<TInterfaceArtNetServer>(this, UDPFactory, Port, Destination);
  }
}

void TInterfaceInfo::ConnectSlot() {
  if (!InterfaceObject) CreateInterfaceObject();
  if (!InterfaceObject) return;
  TInterfaceBase& port = *InterfaceObject;
  // Disconnected first, so the copied settings take effect only through the fresh Connect below.
  port.Disconnect();
  port.Universe = Universe;
  port.ChannelCount = ChannelCount;
  // The casts wrap rather than clamp: -1 becomes 65535, and 65536 becomes 0.
  port.UniverseArtNet = static_cast<std::uint16_t>(static_cast<std::uint32_t>(UniverseArtNet));
  port.BindIP = Port;
  port.DestinationIP = Destination;
  port.Connect();
}

bool TInterfaceInfo::CanChangeUniverse() const {
  return InterfaceType != kTypeUsbInterfaceInput && InterfaceType != kTypeArtNetNodeInput;
}

bool TInterfaceInfo::CanChangeUniverseArtNet() const {
  return InterfaceType == kTypeArtNetNodeInput || InterfaceType == kTypeArtNetServerOutput ||
         InterfaceType == kTypeArtNet1024ServerOutput;
}

bool TInterfaceInfo::CanBeInput() const {
  return InterfaceType == kTypeUsbInterfaceInput || InterfaceType == kTypeArtNetNodeInput;
}

bool TInterfaceInfo::CanPing() const {
  return InterfaceType == kTypeUsbInterface;
}

bool TInterfaceInfo::Error() const {
  return InterfaceObject ? InterfaceObject->HasError || InterfaceObject->NetworkDown : true;
}

std::string TInterfaceInfo::Status() const {
  if (!InterfaceObject) return "Not connected, port closed.";
  // Whatever the last send said: the network is the cause.
  if (InterfaceObject->NetworkDown) return kNetworkDownText;
  std::string text = InterfaceObject->StatusText;
  // Once a word replaces the text, the text holds no digits, so the first code found in list order
  // decides.
  for (const TStatusWord& word : kStatusWords) {
    // A number at the very start is not an error code after "Socket Error # ".
    const std::size_t at = text.find(std::to_string(word.Code));
    if (at != std::string::npos && at >= 1) text = word.Text;
  }
  return text;
}

void TInterfaceInfo::LoadFromNode(const TConfigNode& Node) {
  // A node that is not an interface element keeps the constructed defaults: empty texts (the type
  // included), zeros and false.
  if (!Node.IsElement("interface")) return;
  Port = ReadText(Node, "port", "");
  Destination = ReadText(Node, "destination", "");
  // A missing type reads as the USB interface, which gets no port.
  InterfaceType = ReadText(Node, "interfacetype", kTypeUsbInterface);
  IsInput = ReadBoolean(Node, "isinput");
  Universe = ReadInteger(Node, "universe");
  UniverseArtNet = ReadInteger(Node, "universeartnet");
  Active = ReadBoolean(Node, "active");
  // The saved channelcount is not read; every loaded slot gets 512.
  ChannelCount = kDefaultChannelCount;
}

void TInterfaceInfo::SaveToNode(TConfigNode& Interfaces) const {
  TConfigNode node = Interfaces.AppendElement("interface");
  node.SetAttribute("port", Port);
  node.SetAttribute("destination", Destination);
  node.SetAttribute("interfacetype", InterfaceType);
  node.SetAttribute("isinput", BooleanText(IsInput));
  node.SetAttribute("universe", std::to_string(Universe));
  node.SetAttribute("universeartnet", std::to_string(UniverseArtNet));
  node.SetAttribute("channelcount", std::to_string(ChannelCount));
  node.SetAttribute("active", BooleanText(Active));
}

TInterfacesInfo::TInterfacesInfo(TComponent* Owner, TUDPFactory* AUDPFactory)
    : TComponent(Owner), UDPFactory(AUDPFactory) {
  ResetToDefaults();
}

TInterfacesInfo::~TInterfacesInfo() = default;

void TInterfacesInfo::ResetToDefaults() {
  ClearSlots();
  // Slot 0 is the input; AddInputSlot also makes it the only slot with IsInput set.
  AddInputSlot("2.0.0.10");
  for (std::int32_t universe = 0; universe < 16; ++universe) {
    // Sixteen inactive outputs, each using its index as both the table row and the Art-Net
    // universe.
    AddOutputSlot("192.168.0.10", "192.168.0.30", universe, false);
  }
}

void TInterfacesInfo::AddInputSlot(const std::string& BindIP) {
  auto slot = std::make_unique<TInterfaceInfo>(this, UDPFactory);
  slot->Universe = 0;
  slot->Port = BindIP;
  slot->Destination.clear();
  slot->UniverseArtNet = 0;
  slot->InterfaceType = kTypeArtNetNodeInput;
  SlotList.push_back(std::move(slot));
  SetInputSlot(Count() - 1);
}

void TInterfacesInfo::AddOutputSlot(const std::string& BindIP, const std::string& DestinationIP,
                                    std::int32_t Universe, bool Active) {
  auto slot = std::make_unique<TInterfaceInfo>(this, UDPFactory);
  slot->Universe = Universe;
  slot->Port = BindIP;
  slot->Destination = DestinationIP;
  slot->UniverseArtNet = Universe;
  slot->InterfaceType = kTypeArtNetServerOutput;
  slot->Active = Active;
  SlotList.push_back(std::move(slot));
}

void TInterfacesInfo::SetInputSlot(int Index) {
  for (auto& slot : SlotList) slot->IsInput = false;
  // An index out of range leaves no slot marked as input.
  if (Index >= 0 && Index < Count()) Slot(Index).IsInput = true;
}

void TInterfacesInfo::ClearSlots() {
  // Works from the back, disconnecting each port before its slot is destroyed.
  while (!SlotList.empty()) {
    TInterfaceInfo& slot = *SlotList.back();
    if (slot.InterfaceObject) {
      slot.InterfaceObject->Disconnect();
      slot.InterfaceObject.reset();
    }
    SlotList.pop_back();
  }
}

void TInterfacesInfo::ConnectAll() {
  for (int index = 0; index < Count(); ++index) {
    // Slot 0 connects whatever its Active flag says; the others connect only when active.
    if (index == 0 || Slot(index).Active) Slot(index).ConnectSlot();
  }
}

void TInterfacesInfo::DisconnectAll() {
  // Reverse order. Each slot keeps its settings but loses its port, so the next ConnectSlot
  // creates a new one.
  for (int index = Count() - 1; index >= 0; --index) {
    TInterfaceInfo& slot = Slot(index);
    if (!slot.InterfaceObject) continue;
    slot.InterfaceObject->Disconnect();
    slot.InterfaceObject.reset();
  }
}

void TInterfacesInfo::UpdateAll() {
  for (auto& slot : SlotList) {
    // Slots without a port are skipped. Each port's Update decides whether it acts; the input port
    // keeps the base's empty one.
    if (slot->InterfaceObject) slot->InterfaceObject->Update();
  }
}

void TInterfacesInfo::RetryPortsWaitingForNetwork(std::chrono::steady_clock::time_point Now) {
  for (const std::unique_ptr<TInterfaceInfo>& slot : SlotList) {
    TInterfaceBase* port = slot->InterfaceObject.get();
    if (port == nullptr || !WaitsForNetwork(*port)) continue;
    // At most one attempt per second. A port that failed at 0.0 s is skipped at 0.4 s and retried
    // from 1.0 s, and its Connect stamps LastConnect again.
    if (Now - port->LastConnect < kRetryInterval) continue;
    // The port's own settings: changes made in the window since the last
    // reconnect wait for the next one, as always.
    port->Connect();
  }
}

void TInterfacesInfo::CheckNetworkOfOpenPorts(const TIdInterfaceList& Interfaces) {
  for (const std::unique_ptr<TInterfaceInfo>& slot : SlotList) {
    TInterfaceBase* port = slot->InterfaceObject.get();
    if (port == nullptr) continue;
    const TIdInterfaceAddress* holder =
        port->PortState == 0 ? nullptr : FindInterfaceAddress(Interfaces, port->BindIP);
    // Marked only when the address was found on an interface that is not both up and running.
    port->NetworkDown = holder != nullptr && (!holder->Up || !holder->Running);
  }
}

void TInterfacesInfo::LoadFromNode(const TConfigNode& Interfaces) {
  ClearSlots();
  // Every child node becomes a slot, a comment too; nodes that are not interface elements keep the
  // defaults.
  for (const TConfigNode& child : Interfaces.Children()) {
    auto slot = std::make_unique<TInterfaceInfo>(this, UDPFactory);
    slot->LoadFromNode(child);
    SlotList.push_back(std::move(slot));
  }
  // Any count other than seventeen discards what was read and restores the defaults.
  if (Count() != kSlotCount) ResetToDefaults();
}

void TInterfacesInfo::SaveToNode(TConfigNode& Interfaces) const {
  // One element per slot in list order, so a reload rebuilds the same order.
  for (const auto& slot : SlotList) slot->SaveToNode(Interfaces);
}

}  // namespace pallador
