#!/usr/bin/env bash
# The C++ sources of the command reference compile as a set: the built vornbench writes them with
# `commandsProtos 2, ...` in several flag combinations, and the compiler checks them against the
# host-side headers of cpp_prototypes/ (which a host program provides; the program writes only the
# generated files).
#   cpp_prototypes_e2e.sh PATH/TO/vornbench [C++ COMPILER]
set -u
exe=$(realpath "$1")
cxx=${2:-c++}
here=$(dirname "$(realpath "$0")")
support=$here/cpp_prototypes
work=$(mktemp -d /tmp/vornbench_protos_XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mkdir -p "$work/classes" "$work/handles" "$work/methods"
cat >"$work/protos.vs" <<VS
commandsProtos 2, 0, '$work/classes/wprotos.h';
commandsProtos 2, 2, '$work/classes/wprotos.cpp';
commandsProtos 2, 1, '$work/classes/wcmds.h';
commandsProtos 2, 3, '$work/classes/wcmds.cpp';
commandsProtos 2, 56, '$work/handles/wprotos.h';
commandsProtos 2, 26, '$work/handles/wprotos.cpp';
commandsProtos 2, 5, '$work/handles/wcmds.h';
commandsProtos 2, 7, '$work/handles/wcmds.cpp';
commandsProtos 2, 56, '$work/methods/declare.h';
commandsProtos 2, 24, '$work/methods/wprotos.h';
commandsProtos 2, 1, '$work/methods/wcmds.h';
echo "prototypes written";
VS
(cd "$work" && VORNBENCH_SCRIPT="$work/protos.vs" timeout 120 "$exe" -pstdio </dev/null >"$work/run.out" 2>&1)
rc=$?
[ $rc = 0 ] || fail "exit status $rc"
grep -q "prototypes written" "$work/run.out" || fail "the script did not run to its end"

# Every call form names an enumeration that wcmds.h declares.
grep -q 'Enums::operation_' "$work/classes/wprotos.cpp" && fail "a call form names an argument instead of its keyword group"

compile() {
    local dir=$1
    shift
    if ! "$cxx" -std=c++17 -fsyntax-only -I"$dir" -I"$support" "$@" >"$work/cc.out" 2>&1; then
        fail "$* does not compile"
        head -n 30 "$work/cc.out"
    fi
}
# Class methods: the header, its implementation and the keyword list.
compile "$work/classes" "$work/classes/wprotos.cpp"
compile "$work/classes" "$work/classes/wcmds.cpp"
# Free functions over a handle with the export macro, and inline keyword operators.
compile "$work/handles" -DVORN_PROTOS_FREE_FUNCTIONS "$work/handles/wprotos.cpp"
compile "$work/handles" "$work/handles/wcmds.cpp"
# Class methods that call the free functions.
printf '#include "wprotosexp.h"\n#include "declare.h"\n#include "wprotos.h"\n' >"$work/methods/use.cpp"
compile "$work/methods" "$work/methods/use.cpp"

if [ $failures -gt 0 ]; then
    echo "--- output:"
    cat "$work/run.out"
    exit 1
fi
echo "C++ prototypes: all sets compile"
