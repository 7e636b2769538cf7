#!/usr/bin/env python3
"""Checks that the owner-facing texts are ready for translation.

- lupdate, run over the views and the C++ sources, finds every text of qml/Texts.qml (one
  message per qsTr there) and the contexts of the C++ texts the owner reads: the error pages,
  --help and the name of another running update.
- No view outside Texts.qml sets a text, a title or an accessible name from a bare string
  literal: every such text lives in Texts.qml.
"""
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

root = Path(sys.argv[1])
lupdate = sys.argv[2]
failures = []

with tempfile.TemporaryDirectory() as tmp:
    ts = Path(tmp) / "texts.ts"
    subprocess.run([lupdate, "-silent", str(root / "qml"), str(root / "src"), "-ts", str(ts)],
                   check=True)
    contexts = {}
    for context in ET.parse(ts).getroot().iter("context"):
        name = context.findtext("name")
        contexts[name] = [m.findtext("source") for m in context.iter("message")]

texts_qml = (root / "qml" / "Texts.qml").read_text(encoding="utf-8")
marked = re.findall(r'qsTr\("((?:[^"\\]|\\.)*)"\)', texts_qml)
found = contexts.get("Texts", [])
for text in marked:
    if text.replace('\\"', '"') not in found:
        failures.append(f"lupdate did not find the text {text!r} of Texts.qml")
if len(marked) < 40:
    failures.append(f"only {len(marked)} texts marked with qsTr in Texts.qml")

for context, sample in [("ErrorCatalogue", "Failed to update"),
                        ("ErrorCatalogue", "No devices found!"),
                        ("CommandLine", None),
                        ("RunLock", "another process of this utility")]:
    messages = contexts.get(context, [])
    if not messages:
        failures.append(f"no text marked for translation in the context {context}")
    elif sample is not None and sample not in messages:
        failures.append(f"{sample!r} is not marked for translation in {context}")

literal = re.compile(r'\b(text|title|titleText|Accessible\.name|Accessible\.description)\s*:\s*"(?!")')
for path in sorted((root / "qml").rglob("*.qml")):
    if path.name == "Texts.qml":
        continue
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if literal.search(line):
            failures.append(f"{path.relative_to(root)}:{number}: a text outside Texts.qml: "
                            f"{line.strip()}")

for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print(f"{len(marked)} view texts and {sum(len(v) for v in contexts.values())} messages in all "
      f"found by lupdate; no stray text in the views")
