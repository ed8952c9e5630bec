/*
 * Finds the config root's first "interfaces" element, or appends one when none exists, so a save
 * always has a node to fill.
 */
#include "interfaces/ConfigDocument.h"

namespace pallador {

TConfigNode TConfigDocument::FindInterfacesNode() {
  const TConfigNode root = ConfigRoot();
  // Without a root, an empty handle comes back instead of a search on none.
  return root ? root.FirstChildElement("interfaces") : TConfigNode();
}

TConfigNode TConfigDocument::InterfacesNode() {
  TConfigNode interfaces = FindInterfacesNode();
  if (!interfaces) interfaces = ConfigRoot().AppendElement("interfaces");
  return interfaces;
}

}  // namespace pallador
