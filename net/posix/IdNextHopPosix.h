#pragma once

#include "net/IdStack.h"

namespace pallador {

// The resolution state of the next hop that Socket's send to Destination
// would take now, asked of the kernel over rtnetlink: the route by the
// socket's source address and pinned interface, then that neighbour's entry.
// Unknown when the destination needs no resolution (loopback, broadcast,
// multicast), when the kernel cannot say, and when Socket lives in another
// network namespace than the calling thread (whose namespace answers).
// Thread: any; each thread asks on a netlink socket of its own, so no lock is
// taken. The kernel answers within the request, so nothing waits for the
// network.
TIdNextHop QueryNextHop(TIdStackSocketHandle Socket, const TIdIPv4Address& Destination);

}  // namespace pallador
