#!/usr/bin/env bash
# Runs the built vornbench as a user would and checks what it prints and returns.
#   vornbench_e2e.sh PATH/TO/vornbench
set -u
exe=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
# The benchmark scene renders its small picture: every run here stays quick.
export VORNBENCH_SIZE=small
work=$(mktemp -d /tmp/vornbench_e2e_XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run NAME ARGS...: runs vornbench from the work folder with standard input closed; output in
# $work/NAME.out, exit status in $work/NAME.rc.
run() {
    local name=$1
    shift
    (cd "$work" && timeout 60 "$exe" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err")
    echo $? >"$work/$name.rc"
}

banner=$'*** VornBenchMark 2017\n*** Loading and depacking scene...'

# The text as shown: the text stream starts each shown line with a carriage return.
shown() {
    tr -d '\r' <"$1"
}

# The output without what changes from run to run (times, rates, how many progress lines).
steady() {
    shown "$1" | sed -E 's/\*\*\* Done [0-9]+%//g; s/[0-9]+(\.[0-9]+)?/N/g'
}

# The banner, exactly, at the start of standard output; exit status 0.
run plain -pstdio
[ "$(cat "$work/plain.rc")" = 0 ] || fail "exit status $(cat "$work/plain.rc") with -pstdio"
[ "$(shown "$work/plain.out" | head -c ${#banner})" = "$banner" ] || fail "banner: $(head -c 200 "$work/plain.out" | od -c | head)"

# Arguments the platform's launcher adds are dropped: "-NS..." with its value and "-psn_...".
run filtered -NSDoc YES -psn_1 -pstdio
cmp -s <(steady "$work/plain.out") <(steady "$work/filtered.out") || fail "-NSDoc YES -psn_1 -pstdio differs from -pstdio"
[ "$(cat "$work/filtered.rc")" = 0 ] || fail "exit status $(cat "$work/filtered.rc") with filtered arguments"

# Without the platform option the program runs the same way (this platform's console writes to
# the terminal too).
run console
[ "$(cat "$work/console.rc")" = 0 ] || fail "exit status $(cat "$work/console.rc") without options"
[ "$(shown "$work/console.out" | head -c ${#banner})" = "$banner" ] || fail "banner without options"

# Other arguments are ignored: the run is the same but for the one line that names them.
run ignored -pstdio scene.vs -x
cmp -s <(steady "$work/plain.out") <(steady "$work/ignored.out" | grep -v '^\*\*! Arguments not taken') ||
    fail "plain arguments change the output"
[ "$(shown "$work/ignored.out" | grep -c '^\*\*! Arguments not taken')" = 1 ] &&
    shown "$work/ignored.out" |
    grep -qxF "**! Arguments not taken, ignored: 'scene.vs', '-x' (vornbench --help lists the ones it takes; a script is run with VORNBENCH_SCRIPT=<file>)" ||
    fail "the ignored arguments are not named in one line"

# The help switches say how to run the program instead of rendering the benchmark.
for switch in --help -h; do
    run "help$switch" -pstdio "$switch"
    [ "$(cat "$work/help$switch.rc")" = 0 ] || fail "exit status $(cat "$work/help$switch.rc") with $switch"
    [ "$(shown "$work/help$switch.out" | head -1)" = "Usage: vornbench [-pstdio] [-h | --help]" ] ||
        fail "$switch prints no usage"
    shown "$work/help$switch.out" | grep -q 'Each line begins with a$' || fail "$switch does not say how lines begin"
    ! grep -q 'VornBenchMark\|Raytracing' "$work/help$switch.out" || fail "$switch starts the benchmark"
done

# Without the archive (the executable alone in another folder, run from an empty folder) the
# start-up still prints the banner; the scene cannot be opened, so the program fails.
mkdir -p "$work/alone" "$work/empty"
cp "$exe" "$work/alone/vornbench"
(cd "$work/empty" && timeout 60 "$work/alone/vornbench" -pstdio </dev/null >"$work/alone.out" 2>&1)
rc=$?
[ $rc != 0 ] || fail "exit status 0 without the archive"
[ "$(shown "$work/alone.out" | head -c ${#banner})" = "$banner" ] || fail "banner without the archive"

# The archive is found relative to the working directory when none lies beside the executable.
cp "$(dirname "$exe")/VornBench.vx" "$work/empty/VornBench.vx"
(cd "$work/empty" && timeout 60 "$work/alone/vornbench" -pstdio </dev/null >"$work/local.out" 2>&1)
rc=$?
[ $rc = 0 ] || fail "exit status $rc with the archive in the working directory"
grep -q "Frame rendering done" "$work/local.out" || fail "the archive in the working directory was not used"

# The start-up script runs the user's script named by VORNBENCH_SCRIPT, and otherwise the
# benchmark scene from the archive.
printf 'echo "user script ran";\necho "sun " + phySkySunDir(50, 14, 172, 12, 1).length;\n' >"$work/user.vs"
(cd "$work" && VORNBENCH_SCRIPT="$work/user.vs" timeout 60 "$exe" -pstdio </dev/null >"$work/user.out" 2>&1)
rc=$?
[ $rc = 0 ] || fail "exit status $rc with VORNBENCH_SCRIPT"
grep -q "user script ran" "$work/user.out" || fail "the script named by VORNBENCH_SCRIPT did not run"
# The program connects the script's sky functions to the sky model (a unit vector).
grep -q "^sun 1$" <(shown "$work/user.out") || fail "phySkySunDir is not available in the program"
grep -q "Frame rendering done" "$work/user.out" && fail "the benchmark scene ran despite VORNBENCH_SCRIPT"
grep -q "Frame rendering done" "$work/plain.out" || fail "the benchmark scene did not run"
# The benchmark scene provokes no warning and no error of its own (the one line about running
# without windows is the machine's, not the scene's). Its spot and fill light give direct light
# only by the scene's design: the line that names such lights is meant for a user's scene.
warnings=$(shown "$work/plain.out" | grep -E '^(\*\*! |!!! )' | grep -v '^\*\*! No windows' || true)
[ -z "$warnings" ] || fail "the benchmark scene warns: $warnings"
# The closing summary: render time, rays traced with their rate, threads.
shown "$work/plain.out" | grep -qE '^\*\*\* Benchmark render time : [0-9]+\.[0-9]{2} s$' || fail "no render time in the summary"
shown "$work/plain.out" | grep -qE '^\*\*\* Rays traced : [0-9]+ \([0-9]+\.[0-9]{3} Mrays/s\)$' || fail "no ray count in the summary"
shown "$work/plain.out" | grep -qE '^\*\*\* Threads : [1-9][0-9]*$' || fail "no thread count in the summary"
# The ray counts the README gives: the plain run and the route of perf/benchmark_threads.sh
# ("threads N;" before the scene) at 160 x 100, and that route at 640 x 400 (on two threads, the
# one full-size render here); the counts do not depend on the thread count.
readme=$(tr '\n' ' ' <"$here/../README.md" | tr -s ' ')
figures=$(grep -oE 'at 640 x 400, [0-9,]+ rays against the plain run.s [0-9,]+; at 160 x 100, [0-9,]+ against [0-9,]+' <<<"$readme" | tr -d ',')
read -r fullRoute smallRoute smallPlain < <(awk '{ print $5, $16, $18 }' <<<"$figures")
rays() { shown "$1" | sed -nE 's/^\*\*\* Rays traced : ([0-9]+) .*/\1/p'; }
if [ -z "$smallPlain" ]; then
    fail "no ray counts of the benchmark in the README"
else
    [ "$(rays "$work/plain.out")" = "$smallPlain" ] || fail "the plain run at 160 x 100 traces $(rays "$work/plain.out") rays, the README says $smallPlain"
    printf 'threads 2;\ninclude "dizavo:wRomDisk/VornBench.vs";\n' >"$work/route.vs"
    mkdir -p "$work/route" "$work/full"
    (cd "$work/route" && VORNBENCH_SCRIPT="$work/route.vs" timeout 120 "$exe" -pstdio </dev/null >"$work/route.out" 2>&1)
    [ "$(rays "$work/route.out")" = "$smallRoute" ] || fail "the threads route at 160 x 100 traces $(rays "$work/route.out") rays, the README says $smallRoute"
    (cd "$work/full" && VORNBENCH_SIZE= VORNBENCH_SCRIPT="$work/route.vs" timeout 600 "$exe" -pstdio </dev/null >"$work/full.out" 2>&1)
    [ "$(rays "$work/full.out")" = "$fullRoute" ] || fail "the threads route at 640 x 400 traces $(rays "$work/full.out") rays, the README says $fullRoute"
fi
# Every line of -pstdio begins with a carriage return, as the --help text says.
[ "$(head -c 1 "$work/plain.out" | od -An -c | tr -d ' ')" = '\r' ] || fail "the output's first line does not begin with a carriage return"
# The picture is saved in the working folder at the small size, and it is not empty: a good
# part of it is lit (floor, spheres, wall) and it is not one flat colour.
if [ -f "$work/VornBench.png" ]; then
    read -r pw ph mean lit < <(python3 "$here/png_stats.py" "$work/VornBench.png")
    [ "$pw x $ph" = "160 x 100" ] || fail "picture size $pw x $ph"
    awk -v m="$mean" -v l="$lit" 'BEGIN { exit !(m > 10 && m < 245 && l > 0.3) }' || fail "picture looks empty (mean $mean, lit $lit)"
    # What the picture must show: the tiles lit in their two shades, a daylight sky in the mirror,
    # the glass ball's caustic, and the red panel's colour on the tiles beside it, judged against
    # the same scene with the panel painted grey.
    mkdir -p "$work/grey"
    sed 's/^texture panelRed color (0.85, 0.1, 0.08);$/texture panelRed color (0.7, 0.7, 0.72);/' \
        "$here/../bench/VornBench.vs" >"$work/grey/scene.vs"
    if cmp -s "$here/../bench/VornBench.vs" "$work/grey/scene.vs"; then
        fail "the red panel's colour was not found in bench/VornBench.vs"
    else
        (cd "$work/grey" && VORNBENCH_SCRIPT="$work/grey/scene.vs" timeout 120 "$exe" -pstdio </dev/null >"$work/grey.out" 2>&1)
        if [ -f "$work/grey/VornBench.png" ]; then
            python3 "$here/bench_picture.py" "$work/VornBench.png" "$work/grey/VornBench.png" >"$work/picture.txt" ||
                fail "picture: $(head -8 "$work/picture.txt")"
        else
            fail "the grey-panel scene did not render: $(tail -3 "$work/grey.out")"
        fi
    fi
else
    fail "no VornBench.png in the working folder"
fi
grep -q "^!!! " "$work/plain.out" && fail "errors in the benchmark run"
grep -q "Frame rendering done" "$work/alone.out" && fail "a scene ran without the archive"
# A user script that cannot be opened: one line naming it, and a failed exit status.
(cd "$work" && VORNBENCH_SCRIPT="$work/missing.vs" timeout 60 "$exe" -pstdio </dev/null >"$work/missing.out" 2>&1)
rc=$?
[ $rc != 0 ] || fail "exit status 0 with a missing VORNBENCH_SCRIPT"
# (The banner's last line has no end: the message follows it on the same shown line.)
[ "$(grep -o '!!! ' "$work/missing.out" | wc -l)" = 1 ] || fail "more than one error line for a missing VORNBENCH_SCRIPT"
shown "$work/missing.out" | grep -qF "!!! Cannot open '$work/missing.vs'" || fail "no message naming a missing VORNBENCH_SCRIPT"
# An error inside a user script is reported under its name, without the start-up script's lines.
printf 'echo "before";\nbogus;\n' >"$work/bad.vs"
(cd "$work" && VORNBENCH_SCRIPT="$work/bad.vs" timeout 60 "$exe" -pstdio </dev/null >"$work/bad.out" 2>&1)
rc=$?
[ $rc != 0 ] || fail "exit status 0 with a failing VORNBENCH_SCRIPT"
shown "$work/bad.out" | grep -qF "!!! Error in '$work/bad.vs' line 2" || fail "the user script's error is not reported"
grep -q "unnamed script\|getEnv\|Nested error" "$work/bad.out" && fail "the start-up script's lines appear in the report"

# Determinism: the benchmark scene has no random draws (point-type lights), and with grid
# antialiasing one thread and eight render the same picture, bit for bit.
for n in 1 8; do
    mkdir -p "$work/threads$n"
    printf 'threads %s;\ninclude "dizavo:wRomDisk/VornBench.vs";\n' "$n" >"$work/threads$n/run.vs"
    (cd "$work/threads$n" && VORNBENCH_AA=grid VORNBENCH_SCRIPT="$work/threads$n/run.vs" timeout 120 "$exe" -pstdio </dev/null >"$work/threads$n.out" 2>&1)
    grep -q "^\*\*\* Threads : $n$" <(shown "$work/threads$n.out") || fail "the run with $n threads did not say so"
    # The same lights in a script of the user's are named, once a frame.
    [ "$(shown "$work/threads$n.out" | grep -c '^\*\*! These lights give direct light only.*spot at (6, 9, 6), dirPoint at (22, 4, 12)$')" = 1 ] ||
        fail "a user's script that renders the benchmark scene does not name its direct-only lights"
done
cmp -s "$work/threads1/VornBench.png" "$work/threads8/VornBench.png" || fail "1 and 8 threads render different pictures"

if [ $failures -gt 0 ]; then
    echo "--- output with -pstdio:"
    cat "$work/plain.out"
    exit 1
fi
echo "vornbench end-to-end: all checks passed"
