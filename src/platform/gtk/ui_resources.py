#!/usr/bin/env python3
"""Build-time step for the app's own pages.

Writes the GResource description of the ui/ files (compressed) and of the PNG window icons, and
a header holding the Content-Security-Policy source hash of home.js ("sha256-" + base64 of its
SHA-256 digest), the hash the page policy admits the script by.
"""
import argparse
import base64
import hashlib
import os
import sys
from xml.sax.saxutils import escape


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ui-dir", required=True)
    parser.add_argument("--xml", required=True)
    parser.add_argument("--hash-header", required=True)
    parser.add_argument("--prefix", default="/app/vorla/ui")
    parser.add_argument("--icons-dir", required=True)
    parser.add_argument("--icons-prefix", default="/app/vorla/icons")
    args = parser.parse_args()

    files = sorted(
        name for name in os.listdir(args.ui_dir)
        if os.path.isfile(os.path.join(args.ui_dir, name)) and not name.startswith(".")
    )
    if "home.js" not in files:
        sys.exit(f"{args.ui_dir}/home.js is missing")

    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<gresources>",
             f'  <gresource prefix="{escape(args.prefix)}">']
    lines += [f'    <file compressed="true">{escape(name)}</file>' for name in files]
    lines += ["  </gresource>"]
    icons = sorted(name for name in os.listdir(args.icons_dir) if name.endswith(".png"))
    lines += [f'  <gresource prefix="{escape(args.icons_prefix)}">']
    # Paths relative to the ui folder, which is the source folder of the resource compiler.
    rel = os.path.relpath(args.icons_dir, args.ui_dir)
    lines += [f'    <file alias="{escape(name)}">{escape(os.path.join(rel, name))}</file>' for name in icons]
    lines += ["  </gresource>", "</gresources>", ""]
    write_if_changed(args.xml, "\n".join(lines))

    with open(os.path.join(args.ui_dir, "home.js"), "rb") as f:
        digest = hashlib.sha256(f.read()).digest()
    source = "sha256-" + base64.b64encode(digest).decode("ascii")
    header = (
        "#pragma once\n"
        "// Generated from ui/home.js at build time.\n"
        "#include <string_view>\n"
        "namespace vorla_presenter::embedded {\n"
        f'inline constexpr std::string_view kHomeScriptHash = "{source}";\n'
        "}\n"
    )
    write_if_changed(args.hash_header, header)


if __name__ == "__main__":
    main()
