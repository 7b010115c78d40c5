// Path-traced gathering: the room of gi_box.vs, with its indirect light gathered by tracing
// random paths instead of reading photon maps. Each shaded point sends rays over its hemisphere;
// where one lands, that point traces the light sources directly and sends one ray further on,
// and so on: no photons and no caches, so nothing to tune but the ray count, at the price of
// noise that only more rays take away. The ceiling, which the light does not see, is lit by the
// walls alone, and the red and the green wall tint the floor beside them.
//
// Run it:   VORNBENCH_SCRIPT=examples/path_traced.vs build/app/vornbench -pstdio
// It saves path_traced.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

// ---- Gathering: 256 rays leave every point the camera sees. A path goes on from a bounce with
// a chance that follows the surface's colour (a dark wall ends more paths), so paths end by
// themselves; "sett recurse" caps their length. A surface that gathers takes the ray count in
// force when it is made, so "fg rays" comes before the surfaces.
fg rays 256;

// ---- Materials. Diffuse model 30100 is random path tracing whose direct light comes from the
// lights themselves (+100), so that a small light is found by every point and not only by the
// paths that happen to hit it; 40100 would draw the gathering rays quasi-randomly instead.
texture white color (0.75, 0.75, 0.75);
texture red color (0.75, 0.1, 0.1);
texture green color (0.1, 0.6, 0.1);
surface whiteWall diffuse white, 30100;
surface redWall diffuse red, 30100;
surface greenWall diffuse green, 30100;
blend opaque total;

// ---- The room of gi_box.vs, 4 wide, 4 high and 10 deep, every wall's normal into the room.
objectAdd wall (0, 0, 0), (0, 1, 0), whiteWall, opaque;     // floor
objectAdd wall (0, 4, 0), (0, -1, 0), whiteWall, opaque;    // ceiling
objectAdd wall (0, 0, -4), (0, 0, 1), whiteWall, opaque;    // back wall
objectAdd wall (0, 0, 6), (0, 0, -1), whiteWall, opaque;    // wall behind the camera
objectAdd wall (-2, 0, 0), (1, 0, 0), redWall, opaque;      // left wall, red
objectAdd wall (2, 0, 0), (-1, 0, 0), greenWall, opaque;    // right wall, green
objectAdd sphere (0.7, 0.7, -2.2), 0.7, whiteWall, opaque;

// ---- The light: a 1 x 1 square under the ceiling shining down, of power 20.
lightAdd rectangle (0, 3.99, -2) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (20, 20, 20);

camera perspective (width, height), width * 0.9, (0, 2, 5.5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));

sett imageSampler rotUniform 4;
sett outputTo "path_traced.png";
render;
