// The program from the platform's hand-over to the run of the built-in start-up script and back:
// platform options, banner, module registry, embedded resources, spectral tables, the instance,
// the start-up script, and the tear-down.
#pragma once

class MultBase;
class winstance;

// The platform's hand-over point on the program's thread: the standalone start-up's result.
int MultMain(MultBase& root, int argc, const char** argv);
int vornStandaloneStartup(MultBase& root, int argc, const char** argv);

// The standalone start-up and tear-down; its result is the program's:
//   0 the start-up script ran, 1 it reported an error (a scene it runs cannot be opened or
//   failed) or was interrupted, 2 it ran but a rendered picture could not be saved, -2 the
//   module registry failed,
//   -10 no text base, -11 the text base missing on the second request, -12 no main stream.
int standaloneStartup(MultBase& root, int argc, const char** argv);

// Deciphers the built-in start-up script and parses it in the instance under the empty script
// name; with debugLine set and the instance's debug bit 4 set afterwards, writes
// "DBG w_main() quits" on the instance's current stream. Returns 1 when the script reported an
// error or was interrupted, else 0.
// The closing lines of a run that rendered a frame: render time, rays traced and rays per
// second, thread count. Nothing when no frame was rendered. The start-up prints them only when
// its script ended without error.
void printBenchmarkSummary(winstance& instance);
int runBuiltinStartupScript(winstance& instance, bool debugLine);

// The banner the start-up prints before anything else (its last line is not ended).
constexpr char const vornBanner[] = "*** VornBenchMark 2017\n*** Loading and depacking scene...";

// The line the start-up writes when no display answers: the program runs without windows.
constexpr char const noWindowsMessage[] =
    "**! No windows: no X display (DISPLAY unset or no server answering); rendering without preview";

// What "-h" or "--help" prints instead of starting the benchmark.
constexpr char const vornUsage[] =
    "Usage: vornbench [-pstdio] [-h | --help]\n"
    "\n"
    "Without a script of your own, vornbench renders its benchmark scene (from VornBench.vx) on\n"
    "every processor thread, saves VornBench.png in the working folder and ends with the render\n"
    "time and the rays traced. VORNBENCH_SIZE=small renders it at 160 x 100.\n"
    "\n"
    "Switches:\n"
    "  -pstdio      the program's text goes to standard output (without it, to the console in\n"
    "               the terminal); -pstdio0 turns it off again. Each line begins with a\n"
    "               carriage return, so that progress (\"*** Done 15%\") rewrites its line on a\n"
    "               terminal; a log or a pipe sees them (tr -d '\\r' removes them)\n"
    "  -h, --help   this text; nothing is rendered\n"
    "Any other argument is ignored.\n"
    "\n"
    "Running a script of your own (the environment variable VORNBENCH_SCRIPT names it):\n"
    "  VORNBENCH_SCRIPT=my_scene.vs vornbench -pstdio\n"
    "      runs the script file in place of the benchmark scene; it renders a frame with\n"
    "      \"render;\" and saves it under the name \"sett outputTo\" gives\n"
    "  VORNBENCH_SCRIPT=session.vs vornbench, where session.vs holds \"interactive;\"\n"
    "      reads statements typed on standard input, one line at a time; \"exit\" or the end\n"
    "      of input leaves\n"
    "A LightWave scene file is rendered by a script that loads it (lw sceneLoad 'scene.lws';)\n"
    "and renders it (anim renderFrame 0;). In a script, \"help;\" lists the commands and\n"
    "\"help <command>;\" describes one. A script that reports an error ends the program with status 1.";

// The last line of a script that ran to its end without rendering a frame, writing a file, showing
// a preview or printing text of its own.
constexpr char const noPictureMessage[] =
    "**! No frame was rendered and no picture saved: a script renders with \"render;\" (a loaded "
    "LightWave scene with \"anim renderFrame <n>;\")";
