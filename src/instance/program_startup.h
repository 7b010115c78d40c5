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
