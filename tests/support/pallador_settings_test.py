"""Checks of the settings writer that the Python tests and benchmarks share."""

import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pallador_settings  # noqa: E402


class SettingsWriter(unittest.TestCase):
    def test_values_read_back_as_written(self):
        # Text that must be escaped in an attribute in double quotes, in a name
        # as a user could type it for a destination.
        awkward = 'a&b<c>"d\'e'
        destinations = ["127.0.0.%d" % (10 + row) for row in range(16)]
        destinations[3] = awkward
        with tempfile.TemporaryDirectory() as folder:
            path = pallador_settings.write_settings(
                os.path.join(folder, pallador_settings.FILE_NAME), "127.0.0.2", "127.0.0.3",
                destinations, active=[0, 3, 15], universes_artnet=[row + 100 for row in range(16)],
                beside='<keep note="x"/>')
            root = ET.parse(path).getroot()
        slots = root.find("interfaces").findall("interface")
        self.assertEqual(len(slots), 17)
        self.assertEqual((slots[0].get("port"), slots[0].get("isinput"), slots[0].get("active")),
                         ("127.0.0.2", "True", "False"))
        outputs = [(s.get("destination"), s.get("universe"), s.get("universeartnet"),
                    s.get("active"), s.get("isinput")) for s in slots[1:]]
        self.assertEqual(outputs, [(destinations[row], str(row), str(row + 100),
                                    "True" if row in (0, 3, 15) else "False", "False")
                                   for row in range(16)])
        self.assertEqual(root.find("keep").get("note"), "x")

    def test_rejects_what_does_not_fit_sixteen_outputs(self):
        cases = [
            ("15 destinations", dict(destination=["127.0.0.4"] * 15)),
            ("17 wire universes", dict(universes_artnet=list(range(17)))),
            ("row 16 active", dict(active=[16])),
            ("row -1 active", dict(active=[-1])),
        ]
        for name, change in cases:
            args = dict(input_ip="127.0.0.2", output_ip="127.0.0.3", destination="127.0.0.4")
            args.update(change)
            with self.subTest(name), self.assertRaises(ValueError):
                pallador_settings.settings_xml(**args)


if __name__ == "__main__":
    unittest.main()
