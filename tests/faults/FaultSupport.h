#pragma once

// Small helpers shared by the fault tests: reading a settings file back
// through the core as the program does, and settings in a hand-written form.
// Waiting, peers, processes and the kernel's socket table are in support/.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/ConfigDocument.h"
#include "interfaces/classInterfaceInfo.h"
#include "support/ArtDmxFixture.h"
#include "support/SettingsFile.h"
#include "support/UDPSockets.h"
#include "support/Wait.h"

namespace pallador::testsupport {

// The slots a start of the program would read from File.
inline std::unique_ptr<TInterfacesInfo> LoadSlots(const std::string& File) {
  TConfigDocument document;
  document.LoadFromFile(File);
  auto slots = std::make_unique<TInterfacesInfo>(nullptr, nullptr);
  if (TConfigNode interfaces = document.FindInterfacesNode()) slots->LoadFromNode(interfaces);
  return slots;
}

inline std::vector<TSlotSettings> SlotSettingsOf(const TInterfacesInfo& Slots) {
  std::vector<TSlotSettings> list;
  for (int i = 0; i < Slots.Count(); ++i) {
    const TInterfaceInfo& s = Slots.Slot(i);
    list.push_back({s.Port, s.Destination, s.InterfaceType, s.Universe, s.UniverseArtNet, s.Active,
                    s.IsInput});
  }
  return list;
}

inline bool operator==(const TSlotSettings& A, const TSlotSettings& B) {
  return A.Port == B.Port && A.Destination == B.Destination && A.InterfaceType == B.InterfaceType &&
         A.Universe == B.Universe && A.UniverseArtNet == B.UniverseArtNet && A.Active == B.Active &&
         A.IsInput == B.IsInput;
}

// The same settings as SettingsXml writes them, in another form that the load
// reads alike: indented, "TRUE"/"0" for booleans, a leading "+" on numbers.
// A save rewrites it in its own form, so the text tells whether a save ran.
inline std::string HandWrittenSettingsXml(const std::vector<TSlotSettings>& Slots) {
  std::ostringstream xml;
  xml << "<config>\n  <interfaces>\n";
  for (const TSlotSettings& s : Slots) {
    xml << "    <interface port=\"" << s.Port << "\" destination=\"" << s.Destination
        << "\" interfacetype=\"" << s.InterfaceType << "\" isinput=\"" << (s.IsInput ? "TRUE" : "0")
        << "\" universe=\"+" << s.Universe << "\" universeartnet=\"+" << s.UniverseArtNet
        << "\" channelcount=\"512\" active=\"" << (s.Active ? "TRUE" : "0") << "\"/>\n";
  }
  xml << "  </interfaces>\n</config>\n";
  return xml.str();
}

}  // namespace pallador::testsupport
