// A closed room lit by one area light in its ceiling, with global illumination: photon maps
// carry the light around the room and final gathering turns them into smooth indirect light.
// The ceiling, which the light does not see, is lit by the walls alone; the red and the green
// wall bleed their colours onto the floor and the ball.
//
// Run it:   VORNBENCH_SCRIPT=examples/gi_box.vs build/app/vornbench -pstdio
// It saves gi_box.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

// ---- Global illumination: 50000 photons (the search radius is sized from their density);
// every final gather casts 128 rays into the photon maps. A surface that gathers takes the ray
// count in force when it is made, so "fg rays" comes before the surfaces.
pm globalBuild 50000;
fg rays 128;

// ---- Materials. Diffuse model 21001 takes its light from the photon maps through final
// gathering (direct light, indirect light and caustics); plain "shaded" would give direct light only.
texture white color (0.75, 0.75, 0.75);
texture red color (0.75, 0.1, 0.1);
texture green color (0.1, 0.6, 0.1);
surface whiteWall diffuse white, 21001;
surface redWall diffuse red, 21001;
surface greenWall diffuse green, 21001;
blend opaque total;

// ---- The room, 4 wide, 4 high and 10 deep. A wall is an infinite plane through a point; its
// normal (the second vector) points into the room, the side that is lit and seen.
objectAdd wall (0, 0, 0), (0, 1, 0), whiteWall, opaque;     // floor
objectAdd wall (0, 4, 0), (0, -1, 0), whiteWall, opaque;    // ceiling
objectAdd wall (0, 0, -4), (0, 0, 1), whiteWall, opaque;    // back wall
objectAdd wall (0, 0, 6), (0, 0, -1), whiteWall, opaque;    // wall behind the camera
objectAdd wall (-2, 0, 0), (1, 0, 0), redWall, opaque;      // left wall, red
objectAdd wall (2, 0, 0), (-1, 0, 0), greenWall, opaque;    // right wall, green
objectAdd sphere (0.7, 0.7, -2.2), 0.7, whiteWall, opaque;

// ---- The light: a 1 x 1 square just under the ceiling, centred at (0, 3.99, -2). Its axes are x, z and the way it
// shines (the third axis, straight down); it emits from that side only. The colour is the light
// sent per unit of area: this square's 20 lights the floor 4 units below to 20 / (pi 4^2) = 0.4.
lightAdd rectangle (0, 3.99, -2) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (20, 20, 20);

// ---- Camera: at (0, 2, 5.5) looking along -z. The picture's rows grow along the camera's
// second axis, so that axis points down, (0, -1, 0), for an upright picture. The focal
// length is in pixels.
camera perspective (width, height), width * 0.9, (0, 2, 5.5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));

// Antialiasing of the edges: rotUniform first traces one ray per pixel, then traces again only
// the pixels at an edge (two neighbours whose colours differ by more than 0.1 in a channel),
// 9 x 9 = 81 rays each on a rotated grid. Every other pixel keeps its one ray and its noise;
// totalUniform 3 traces 3 x 3 rays in every pixel (see "Less noise" in the README).
sett imageSampler rotUniform 9;
sett outputTo "gi_box.png";
render;
