// VornBench start-up: renders the benchmark scene from the packed archive, or the scene script
// named by the environment variable VORNBENCH_SCRIPT when it is set. It never restarts or
// respawns the instance: a restarted or child instance would run this script again.
if (getEnv("VORNBENCH_SCRIPT") != "") {
    include getEnv("VORNBENCH_SCRIPT");
} else {
    include "dizavo:wRomDisk/VornBench.vs";
}
