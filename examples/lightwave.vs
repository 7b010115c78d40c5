// A LightWave object and scene: examples/lightwave/box.lwo is a LightWave object (a red cube on
// a grey floor square, two surfaces), and examples/lightwave/box.lws a LightWave scene that
// places it, turned 30 degrees, with a camera and a distant light casting shadows. Both are
// small files written by examples/lightwave/make_lightwave.py, which shows their layout; a scene
// saved by LightWave itself loads the same way.
//
// Run it from the repository's folder (the paths below are relative to it):
//           VORNBENCH_SCRIPT=examples/lightwave.vs build/app/vornbench -pstdio
// It saves lightwave.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

// The scene names its object by file name alone: a folder added to the search path is where
// such names are looked for (after the working folder).
fs pathAdd "examples/lightwave/";
// Loads the scene's items: the object, the light and the camera. The 0 ignores script chunks
// embedded in the scene file (1 runs them).
lw sceneLoad "examples/lightwave/box.lws", 0;
// The picture size comes from the scene's FrameSize line; a scene line can also be given here.
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    lw sceneParse "FrameSize 64 48";
}

sett imageSampler rotUniform 4;
sett outputTo "lightwave.png";
// A LightWave scene is animated: this renders it as it stands at frame 0.
anim renderFrame 0;
