"""The status texts the program can show are the ones its documents list.

Reads the texts from the code (the slot's status words, the messages of the
socket exceptions and the socket error reasons, each shortened to 25
characters as a port does) and checks README.md and docs/windows-readme.txt:
each fixed text is listed in both, quoted, and every "Socket Error # <code>
..." they quote is what the program shows for that code.

Usage: status_texts_test.py <source root>
"""

import os
import re
import sys

SHORT = 25  # a port keeps the first 25 characters of an error text
DOCUMENTS = ("README.md", os.path.join("docs", "windows-readme.txt"))


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def short(text):
    return text.replace("\r\n", " ")[:SHORT]


def fixed_texts(root):
    slot = read(root, os.path.join("interfaces", "classInterfaceInfo.cpp"))
    words = re.search(r"kStatusWords\[\] = \{(.*?)\n\};", slot, re.S).group(1)
    texts = re.findall(r'\{\s*\w+,\s*"([^"]+)"\s*\}', words)
    texts += re.findall(r'kNetworkDownText = "([^"]+)"', slot)
    texts += re.findall(r'if \(!InterfaceObject\) return "([^"]+)"', slot)
    # Exceptions whose message is one literal, without a number in it.
    exceptions = read(root, os.path.join("net", "IdException.h"))
    texts += [short(m) for m in re.findall(r'\("([^"]+)"\)\s*\{\}', exceptions)]
    return texts


def socket_error_texts(root):
    stack = read(root, os.path.join("net", "IdStack.cpp"))
    reasons = re.findall(r'\{(\d+), "([^"]*)"\}', stack)
    return {int(code): short("Socket Error # %s\r\n%s" % (code, reason))
            for code, reason in reasons}


def main():
    root = sys.argv[1]
    texts = fixed_texts(root)
    errors = socket_error_texts(root)
    failures = []
    if len(texts) < 8 or len(errors) < 30:
        failures.append("the code's tables were not found: %d texts, %d socket errors"
                        % (len(texts), len(errors)))
    for document in DOCUMENTS:
        # Plain text wraps its lines: a quoted text may run over two.
        body = re.sub(r"\s+", " ", read(root, document))
        for text in texts:
            if '"%s"' % text not in body:
                failures.append('%s does not list "%s"' % (document, text))
        for code, quoted in re.findall(r'"(Socket Error # (\d+)[^"]*)"', body):
            shown = errors.get(int(quoted))
            if shown is None or code != shown:
                failures.append('%s quotes "%s"; the program shows "%s"'
                                % (document, code, shown or "Socket Error # %s" % quoted))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("%d status texts and %d socket error texts checked in %s"
          % (len(texts), len(errors), ", ".join(DOCUMENTS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
