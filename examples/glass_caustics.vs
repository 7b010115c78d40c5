// Glass and caustics: a glass ball in front of a point light bends the light that passes
// through it into a bright spot in the middle of its own shadow. Caustics come from a photon
// map of their own, read by the floor's "cShaded" kind (direct light and caustics).
//
// Run it:   VORNBENCH_SCRIPT=examples/glass_caustics.vs build/app/vornbench -pstdio
// It saves glass_caustics.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

texture white color (0.8, 0.8, 0.8);
surface floor cShaded white;
// Glass with an index of refraction of 1.5.
surface glass glass2 1.5;
blend opaque total;

objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;
objectAdd sphere (0, 1.2, 0), 0.6, glass, opaque;

// A point light 2 units above the ball. Its colour is its power, which falls off with the
// square of the distance: 100 gives about 100 / (4 pi 3.2^2) = 0.78 on the floor below.
lightAdd fadePoint (0, 3.2, 0), (100, 100, 100);

// Photons shot toward the glass for the caustics map.
pm causticsBuild 100000;

camera perspective (width, height), width * 0.8, (0, 4, -5) @ <0, 35, 0> * (1, -1, 1);

sett imageSampler rotUniform 9;
sett outputTo "glass_caustics.png";
render;
