// Subsurface scattering: two balls of one warm colour on either side of a point light, a
// translucent one on the left and an opaque twin on the right. Each is lit on its inner half,
// the half that faces the light. Light that enters the translucent ball wanders inside it and
// comes out elsewhere, so its outer half, which the light never reaches, glows in the colour
// that travels furthest inside (red, then green); the opaque twin's outer half stays black.
//
// Run it:   VORNBENCH_SCRIPT=examples/subsurface.vs build/app/vornbench -pstdio
// It saves subsurface.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

texture wax color (1, 0.85, 0.7);
texture grey color (0.5, 0.5, 0.5);
surface floor shaded grey;
surface matte shaded wax;
// The translucent material: "sss" with the medium's mean free paths per channel (red, green,
// blue), first for scattering, then for absorption, in scene units. A short scattering path
// (0.1) makes light change direction often, like wax or skin; long absorption paths let it
// travel far before it is swallowed, red furthest (50), blue least (8). Then the index of
// refraction, the surface's colour, and the surface that gathers the light arriving at the ball
// (here plain direct light: "shaded").
surface translucent sss (0.1, 0.1, 0.1), (50, 20, 8), 1.3, wax, matte;
blend opaque total;

objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;
objectAdd sphere (-1.5, 1, 0), 1, translucent, opaque;
objectAdd sphere (1.5, 1, 0), 1, matte, opaque;           // its opaque twin
// The light stands between the balls, a little toward the camera.
lightAdd fadePoint (0, 1.5, -1.5), (50, 50, 50);

camera perspective (width, height), width * 0.8, (0, 2, -7) @ <0, 10, 0> * (1, -1, 1);

sett imageSampler rotUniform 4;
sett outputTo "subsurface.png";
render;
