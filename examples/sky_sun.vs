// Sky and sun: the sky is blue overhead and paler toward the horizon, and the sun lights the
// floor in its warm colour and casts the ball's shadow away from it.
//
// Run it:   VORNBENCH_SCRIPT=examples/sky_sun.vs build/app/vornbench -pstdio
// It saves sky_sun.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

texture white color (0.8, 0.8, 0.8);
surface floor shaded white;
blend opaque total;
objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;
objectAdd sphere (0, 1, 0), 1, floor, opaque;

// The sun: a sky object with a sun alone, given the direction its light travels (down and
// toward -x: the sun stands toward +x, 53 degrees above the horizon), the sun's colour
// (warm), the axes (y up), and the sun's intensity and size multipliers.
shOb sun physky0 (-0.6, -0.8, 0), (1, 0.8, 0.6), axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), 1, 1;
// The sun as a light: a small square far away, so the ball's shadow has soft edges.
lightAdd phySun sun, rectangle, 1000;
// The sky seen behind everything: a gradient from a pale horizon to a blue zenith (straight up,
// +y) and a grey ground below the horizon.
background sky (0, 1, 0), (0.75, 0.8, 0.85), (0.15, 0.35, 0.85), (0.3, 0.3, 0.3);

// Looking along +z from (0, 1.5, -8), a little upward to show the sky.
camera perspective (width, height), width * 0.8, (0, 1.5, -8) @ <0, -5, 0> * (1, -1, 1);

sett imageSampler rotUniform 9;
sett outputTo "sky_sun.png";
render;
