#!/usr/bin/env python3
# What a user might write instead of nelvo: the short script the benchmark
# times nelvo against. Run in the folder to repair.
import os
import re

LONE_CR = re.compile(rb"\r(?!\n)")
MASKS = (".txt", ".htm", ".html")

for folder, _, names in os.walk("."):
    for name in names:
        if not name.lower().endswith(MASKS):
            continue
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            data = f.read()
        repaired = LONE_CR.sub(b"\r\n", data)
        if repaired != data:
            with open(path, "wb") as f:
                f.write(repaired)
            print("replaced:", path)
