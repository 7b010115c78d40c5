#!/usr/bin/env python3
"""Checks an HTML command reference written by vornbench.

    check_reference_html.py PAGE KEYWORD_TABLE_SOURCE [styled]

The page must parse, its elements must nest properly, every command of the main command table
(read from the keyword table source) must have its own section, and every in-page link must
lead to a section of the page. Prints what is wrong and exits 1, else exits 0.
"""
import html.parser
import re
import sys

PAIRED = {"html", "body", "title", "h1", "h2", "table", "tbody", "tr", "td", "code", "b", "i",
          "a", "font", "div"}


class Reference(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.problems = []
        self.sections = []   # command names: <h2> texts (page) or <div class='title'> texts (fragment)
        self.anchors = set()  # targets of in-page links: <a name> and element ids
        self.links = []
        self.capture = None
        self.text = ""

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in PAIRED:
            self.stack.append((tag, self.getpos()))
        if tag == "a" and "name" in attrs:
            self.anchors.add(attrs["name"])
        if "id" in attrs:
            self.anchors.add(attrs["id"])
        if tag == "a" and attrs.get("href", "").startswith("#"):
            self.links.append((attrs["href"][1:], self.getpos()))
        if tag == "h2" or (tag == "div" and attrs.get("class") == "title"):
            self.capture, self.text = tag, ""

    def handle_endtag(self, tag):
        if tag not in PAIRED:
            return
        if not self.stack or self.stack[-1][0] != tag:
            open_tag = self.stack[-1] if self.stack else None
            self.problems.append(f"</{tag}> at {self.getpos()} closes {open_tag}")
            return
        self.stack.pop()
        if tag == self.capture:
            self.sections.append(self.text.strip())
            self.capture = None

    def handle_data(self, data):
        if self.capture:
            self.text += data


def main():
    page, table_source = sys.argv[1], sys.argv[2]
    styled = len(sys.argv) > 3 and sys.argv[3] == "styled"
    source = open(table_source, encoding="utf-8").read()
    table = re.search(r"__w_commands\[[^\]]*\][^{]*\{(.*?)\};", source, re.S)
    commands = [w for w in re.findall(r'"([^"]*)"', table.group(1)) if w]

    parser = Reference()
    parser.feed(open(page, encoding="utf-8").read())
    parser.close()
    problems = list(parser.problems)
    problems += [f"<{t}> opened at {pos} is never closed" for t, pos in parser.stack]
    if styled and not parser.sections:
        problems.append("no command sections")
    missing = [c for c in commands if c not in parser.sections]
    if missing:
        problems.append(f"{len(missing)} commands without a section: {' '.join(missing)}")
    extra = [s for s in parser.sections if s not in commands]
    if extra:
        problems.append(f"sections that are no command: {' '.join(extra)}")
    for target, pos in parser.links:
        if target not in parser.anchors:
            problems.append(f"link to #{target} at {pos} leads nowhere")
    for p in problems:
        print(f"{page}: {p}")
    print(f"{page}: {len(parser.sections)} command sections, {len(commands)} commands in the table")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
