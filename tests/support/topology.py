"""Three network namespaces joined by veth pairs, and the processes run in them.

  console  vc0 2.0.0.1/8      <==>  vb0 2.0.0.10/8        bridge
                                    vb1 192.168.0.10/24  <==>  vn1 192.168.0.30/24  node

Built on tests/support/netns.py: the namespaces' names carry a per-run prefix,
the links are made inside them, and teardown (Lab.down) stops every process
started in a namespace by its PID before it deletes the namespaces.
"""

import netns
from netns import BRIDGE_IN_IP, BRIDGE_OUT_IP, CONSOLE_IP, NODE_IP, SetupError

# The addresses and the error come from netns: the tests take them from here.
__all__ = ["BRIDGE_IN_IP", "BRIDGE_OUT_IP", "CONSOLE_IP", "NODE_IP", "SetupError", "Topology"]


class Topology(netns.Lab):
    PREFIX = "plnt"
    ROLES = {"c": "console", "b": "bridge", "n": "node"}

    def up(self):
        self.add_namespaces()
        self.add_veth(self.bridge, "vb0", self.console, "vc0")
        self.add_veth(self.bridge, "vb1", self.node, "vn1")
        for ns, dev in ((self.console, "vc0"), (self.bridge, "vb0"), (self.bridge, "vb1"),
                        (self.node, "vn1")):
            self.ns(ns, "ip", "link", "set", dev, "up")
        self.set_console_broadcast("+")
        self.ns(self.bridge, "ip", "addr", "add", BRIDGE_IN_IP + "/8", "broadcast", "+", "dev", "vb0")
        self.ns(self.bridge, "ip", "addr", "add", BRIDGE_OUT_IP + "/24", "broadcast", "+",
                "dev", "vb1")
        self.ns(self.node, "ip", "addr", "add", NODE_IP + "/24", "broadcast", "+", "dev", "vn1")
        # The bridge's gateway is on the console side, as at a show: traffic that
        # escapes its own interface would show up on the console's network.
        self.ns(self.bridge, "ip", "route", "add", "default", "via", CONSOLE_IP, "dev", "vb0")

    def set_console_broadcast(self, broadcast):
        """The console's address with the given broadcast address ("+" for 2.255.255.255)."""
        self.ns(self.console, "ip", "addr", "flush", "dev", "vc0")
        self.ns(self.console, "ip", "addr", "add", CONSOLE_IP + "/8", "broadcast", broadcast,
                "dev", "vc0")
        # A limited broadcast needs a route; the console's network is its only one.
        self.ns(self.console, "ip", "route", "replace", "default", "dev", "vc0")

    def set_link(self, namespace, dev, state):
        self.ns(namespace, "ip", "link", "set", dev, state)

    def bound_udp(self, namespace, port=6454):
        """Local "address:port" texts of the UDP sockets bound to the port in a namespace."""
        out = self.ns(namespace, "ss", "-Hnlu", "sport = :%d" % port).stdout
        return {line.split()[3] for line in out.splitlines() if len(line.split()) > 3}
