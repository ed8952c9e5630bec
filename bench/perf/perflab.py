"""The performance run's test bed: three network namespaces joined by veth pairs,
and the processes started in them.

  console  vc0 2.0.0.1/8  <==>  vb0 2.0.0.10/8 (+ 2.0.0.11/8)  bridge
                                vb1 192.168.0.10/24  <==>  vn1 192.168.0.30/24  node
           vc1 3.0.0.1/8  <==>  vp0 3.0.0.10/8  peer (olad)

Built on tests/support/netns.py: names carry a per-run prefix, and teardown
(Lab.down) stops every process started here by its PID, then deletes the
namespaces (their veth ends go with them). No traffic leaves these namespaces.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))

import netns  # noqa: E402
from netns import BRIDGE_IN_IP, BRIDGE_OUT_IP, CONSOLE_IP, NODE_IP  # noqa: E402,F401

BARE_IP = "2.0.0.11"
PEER_CONSOLE_IP = "3.0.0.1"
PEER_IP = "3.0.0.10"


class Lab(netns.Lab):
    PREFIX = "plpf"
    ROLES = {"c": "console", "b": "bridge", "n": "node", "p": "peer"}

    def up(self):
        self.add_namespaces()
        self.add_veth(self.bridge, "vb0", self.console, "vc0")
        self.add_veth(self.bridge, "vb1", self.node, "vn1")
        self.add_veth(self.peer, "vp0", self.console, "vc1")
        for ns, dev, cidr in ((self.console, "vc0", CONSOLE_IP + "/8"),
                              (self.console, "vc1", PEER_CONSOLE_IP + "/8"),
                              (self.bridge, "vb0", BRIDGE_IN_IP + "/8"),
                              (self.bridge, "vb0", BARE_IP + "/8"),
                              (self.bridge, "vb1", BRIDGE_OUT_IP + "/24"),
                              (self.node, "vn1", NODE_IP + "/24"),
                              (self.peer, "vp0", PEER_IP + "/8")):
            self.ns(ns, "ip", "addr", "add", cidr, "broadcast", "+", "dev", dev)
            self.ns(ns, "ip", "link", "set", dev, "up")
        self.wait_running(((self.console, "vc0"), (self.console, "vc1"), (self.bridge, "vb0"),
                           (self.bridge, "vb1"), (self.node, "vn1"), (self.peer, "vp0")))

    def start(self, name, namespace, args, env=None):
        """A process whose standard output is read as JSON lines (Process.expect)."""
        return super().start(name, namespace, args, env=env, json_lines=True)

    def udp_counters(self, namespace):
        """The namespace's UDP counters (InDatagrams counts datagrams read by a process)."""
        lines = [l.split() for l in self.ns(namespace, "cat", "/proc/net/snmp").stdout.splitlines()
                 if l.startswith("Udp:")]
        return dict(zip(lines[0][1:], (int(v) for v in lines[1][1:])))

    def down(self):
        super().down(timeout_s=5.0)
