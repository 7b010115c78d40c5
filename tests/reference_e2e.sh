#!/usr/bin/env bash
# The command reference and the console of the built vornbench, run as a user would: a script
# named by VORNBENCH_SCRIPT writes the reference in every form to files, which are then checked.
#   reference_e2e.sh PATH/TO/vornbench PATH/TO/keyword_tables_commands.cpp
set -u
exe=$(realpath "$1")
table=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/vornbench_reference_XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The commands of the main table, one per line.
python3 - "$table" >"$work/commands.txt" <<'PY'
import re, sys
source = open(sys.argv[1], encoding="utf-8").read()
table = re.search(r"__w_commands\[[^\]]*\][^{]*\{(.*?)\};", source, re.S)
print("\n".join(w for w in re.findall(r'"([^"]*)"', table.group(1)) if w))
PY
[ "$(wc -l <"$work/commands.txt")" = 105 ] || fail "the main command table does not list 105 commands"

cat >"$work/reference.vs" <<VS
commandsProtos 0, 0, '$work/help.txt';
commandsProtos 0, 3, '$work/keywords.txt';
commandsProtos 1, 0, '$work/reference.html';
commandsProtos 1, 6, '$work/styled.html';
commandsProtos 2, 0, '$work/wprotos.h';
commandsProtos 2, 2, '$work/wprotos.cpp';
commandsProtos 2, 1, '$work/wcmds.h';
commandsProtos 2, 3, '$work/wcmds.cpp';
echo "reference written";
VS
(cd "$work" && VORNBENCH_SCRIPT="$work/reference.vs" timeout 120 "$exe" -pstdio </dev/null >"$work/run.out" 2>&1)
rc=$?
[ $rc = 0 ] || fail "exit status $rc"
grep -q "reference written" "$work/run.out" || fail "the script did not run to its end"
grep -q "^!!! " <(tr -d '\r' <"$work/run.out") && fail "errors while writing the reference"

# Plain help: one section per command, the help command's own entry lists every command.
missing=$(python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
commands = open(f"{work}/commands.txt").read().split()
help_lines = open(f"{work}/help.txt").read().splitlines()
keyword_lines = open(f"{work}/keywords.txt").read().splitlines()
entries = {l[4:].split("[")[0].split(" ")[0].rstrip(";") for l in help_lines if l.startswith("--- ")}
listed = {l[4:].split("=")[0] for l in keyword_lines if l.startswith("    ")}
for c in commands:
    if c not in entries:
        print(f"help.txt has no entry for {c}")
    if c not in listed:
        print(f"keywords.txt does not list {c}")
PY
)
[ -z "$missing" ] || fail "$missing"
[ "$(grep -c '^--- ' "$work/help.txt")" = 105 ] || fail "help.txt has $(grep -c '^--- ' "$work/help.txt") entries"

# Defaults shown are those the readers use: a maximum left out is the minimum, a border level
# left out is the maximum.
grep -q 'lemQuality\[;\]<int> minSamples=100\[;\]<int> maxSamples=100\[;\]<double> stdDeviation=0;$' "$work/help.txt" ||
    fail "help.txt shows a wrong maxSamples default"
grep -q 'borderTestRecursionLevel=4;$' "$work/help.txt" || fail "help.txt shows a wrong borderTestRecursionLevel default"

# HTML: the page and the fragment parse, nest properly and have a section per command.
python3 "$here/check_reference_html.py" "$work/reference.html" "$table" || fail "reference.html"
python3 "$here/check_reference_html.py" "$work/styled.html" "$table" styled || fail "styled.html"
grep -q "wikipage" "$work/reference.html" && fail "online links in reference.html without flag 2"
grep -q "class='wikiLink' href='.*commands/echo'>wikipage</a>" "$work/styled.html" || fail "no online link in styled.html"

# C++ sources: the four files with their guards and a function of a built command.
grep -q '^#ifndef VORN_COMMANDS_PROTOS_H$' "$work/wprotos.h" || fail "wprotos.h guard"
grep -q '^ void echo(const char\* s1);$' "$work/wprotos.h" || fail "wprotos.h has no echo"
grep -q '^void Protos::echo(const char\* s1){$' "$work/wprotos.cpp" || fail "wprotos.cpp has no echo"
grep -q '^ enum cmd_code{$' "$work/wcmds.h" || fail "wcmds.h has no command enumeration"
grep -q '^const char\* Enums::cmd_strings\[\]={$' "$work/wcmds.cpp" || fail "wcmds.cpp has no command strings"
[ "$(tail -n 1 "$work/wprotos.h")" = "#endif" ] || fail "wprotos.h does not end with #endif"

# The console over standard input: values echo, "exit" leaves it, the script goes on.
printf 'interactive;\necho "after the console";\n' >"$work/console.vs"
printf '1+2\nvar v = 4\nv * 2\nexit\necho "not run";\n' |
    (cd "$work" && VORNBENCH_SCRIPT="$work/console.vs" timeout 60 "$exe" -pstdio >"$work/console.out" 2>&1)
rc=$?
shown=$(tr -d '\r' <"$work/console.out")
[ $rc = 0 ] || fail "console exit status $rc"
grep -q 'W::>    1+2; = 3;$' <<<"$shown" || fail "the console did not echo 1+2"
grep -q '    v \* 2; = 8;$' <<<"$shown" || fail "the console did not echo v * 2"
grep -q 'after the console' <<<"$shown" || fail "the script did not go on after the console"
grep -q 'not run' <<<"$shown" && fail "a line after exit ran"
# Without console input there is no console.
(cd "$work" && VORNBENCH_SCRIPT="$work/console.vs" timeout 60 "$exe" -pstdio </dev/null >"$work/none.out" 2>&1)
grep -q 'Interactive mode not supported' "$work/none.out" || fail "no notice without console input"

if [ $failures -gt 0 ]; then
    echo "--- output:"
    cat "$work/run.out"
    exit 1
fi
echo "vornbench reference end-to-end: all checks passed"
