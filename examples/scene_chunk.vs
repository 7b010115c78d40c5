// A LightWave scene file that carries a script chunk: examples/scene_chunk.lws holds a camera
// and the picture size as scene lines, and between its "// Vorn3ScriptLWSInlined 1" and
// "// Vorn3ScriptLWSEnd" lines a chunk of this language that builds the floor, three balls and
// a light. Loading the scene runs the chunk; the chunk builds only the scene being loaded (it
// cannot save pictures or touch files), so the picture's name and the render come from here.
//
// Run it from the repository's folder (the path below is relative to it):
//           VORNBENCH_SCRIPT=examples/scene_chunk.vs build/app/vornbench -pstdio
// It saves scene_chunk.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

// The second argument, the flags, is 1 when left out: the scene's script chunks run (0 reads
// the scene's items alone).
lw sceneLoad "examples/scene_chunk.lws", 1;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    lw sceneParse "FrameSize 64 48";
}

sett outputTo "scene_chunk.png";
// Renders the loaded scene as it stands at frame 0, through its camera.
anim renderFrame 0;
