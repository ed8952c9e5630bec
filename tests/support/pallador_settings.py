"""The program's settings file, as the Python tests and benchmarks write it.

The file holds an element "config" with "interfaces" and its seventeen
"interface" slots: the input first, then the sixteen outputs, rows 0 to 15.
Every slot has the same eight attributes in the same order, booleans written
"True"/"False" and integers in decimal, as the program writes them itself.
"""

FILE_NAME = "config_unibridge.xml"
INPUT_TYPE = "Art-Net Node (INPUT)"
OUTPUT_TYPE = "Art-Net Server (OUTPUT)"
OUTPUTS = 16


def _attribute(value):
    # Always in double quotes, so a double quote in the value is escaped too; "&" first.
    return (str(value).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def _boolean(value):
    return "True" if value else "False"


def slot_xml(port, destination, interface_type, is_input, universe, universe_artnet, active):
    """One "interface" element."""
    return ('<interface port="%s" destination="%s" interfacetype="%s" isinput="%s" '
            'universe="%d" universeartnet="%d" channelcount="512" active="%s"/>'
            % (_attribute(port), _attribute(destination), _attribute(interface_type),
               _boolean(is_input), universe, universe_artnet, _boolean(active)))


def _per_output(value, what):
    """A value for every output row: one for all, or a sequence of sixteen."""
    if isinstance(value, str):
        return [value] * OUTPUTS
    values = list(value)
    if len(values) != OUTPUTS:
        raise ValueError("%s: %d values for %d outputs" % (what, len(values), OUTPUTS))
    return values


def settings_xml(input_ip, output_ip, destination, active=(), universes_artnet=None, beside="",
                 one_per_line=False):
    """The whole file: the input on input_ip (inactive), the sixteen outputs sent
    from output_ip to destination (one address for all, or one per row).

    active: the output rows (0-15) that are ticked.
    universes_artnet: the wire universe of each row; by default the row's own.
    beside: XML after "interfaces" in "config", which the program keeps as it is.
    one_per_line: every element on a line of its own, so that a save in the
    program's own layout differs from the file written here.
    """
    destinations = _per_output(destination, "destination")
    wire = list(range(OUTPUTS)) if universes_artnet is None else list(universes_artnet)
    if len(wire) != OUTPUTS:
        raise ValueError("universes_artnet: %d values for %d outputs" % (len(wire), OUTPUTS))
    active = set(active)
    if not active <= set(range(OUTPUTS)):
        raise ValueError("active rows outside 0-15: %s" % sorted(active - set(range(OUTPUTS))))
    slots = [slot_xml(input_ip, "", INPUT_TYPE, True, 0, 0, False)]
    for row in range(OUTPUTS):
        slots.append(slot_xml(output_ip, destinations[row], OUTPUT_TYPE, False, row, wire[row],
                              row in active))
    n = "\n" if one_per_line else ""
    return ("<config>{n}<interfaces>{n}{slots}{n}</interfaces>{beside}{n}</config>{n}"
            .format(n=n, slots=n.join(slots), beside=beside))


def write_settings(path, *args, **kwargs):
    """Writes settings_xml(*args, **kwargs) to path (the file itself); returns path."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(settings_xml(*args, **kwargs))
    return path
