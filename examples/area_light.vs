// Soft shadows from an area light: a ball on a floor under a square light. Where the ball hides
// the whole square the floor is dark (the umbra); around it, where it hides part of the square,
// the shadow fades out (the penumbra). A point light would give a hard edge instead.
//
// Run it:   VORNBENCH_SCRIPT=examples/area_light.vs build/app/vornbench -pstdio
// It saves area_light.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

// "shaded" surfaces take direct light only: enough for shadows, and quick.
texture white color (0.8, 0.8, 0.8);
texture blue color (0.2, 0.3, 0.8);
surface floor shaded white;
surface ball shaded blue;
blend opaque total;

objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;
objectAdd sphere (0, 1, 0), 1, ball, opaque;

// A 2 x 2 square 4 units above the floor, centred over the ball: its centre, then its axes (the
// third axis is the way it shines, down), then its size. The colour is the light sent per unit
// of area (its power is colour x 4, the area); seen from afar it fades with the square of the
// distance like a point: colour x area / (pi d^2) on a surface facing it.
lightAdd rectangle (0, 4, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (2, 2), (20, 20, 20);

// The camera stands at (0, 5, -7) and looks down 35 degrees at the ball: position @ <heading,
// pitch, bank> in degrees; "* (1, -1, 1)" turns the camera's second axis, along which the
// picture's rows grow, to point down.
camera perspective (width, height), width * 0.8, (0, 5, -7) @ <0, 35, 0> * (1, -1, 1);

sett imageSampler rotUniform 9;
sett outputTo "area_light.png";
render;
