// Metropolis light transport: a room lit only by bounced light. The lamp, a small square
// standing in the middle of the room, shines straight up at the ceiling, so everything but the
// ceiling above it is lit by light that has bounced at least once: the kind of light that a
// renderer finds by following whole paths from the lamp to the eye. The Metropolis renderer
// first finds a population of such paths, then keeps changing them a little ("mutations"),
// keeping changes that carry light, so it spends its work where the light actually goes.
// It needs no photon map and no GI surface kind: plain "shaded" surfaces are enough, since
// every path is followed bounce by bounce (up to "sett recurse", 10 by default).
//
// Run it:   VORNBENCH_SCRIPT=examples/mlt.vs build/app/vornbench -pstdio
// It saves mlt.png in the working folder after about 37 s of processor time, shared by the
// render threads. VORN_EXAMPLE_SIZE=small renders 64 x 48. The picture is in linear light and
// dark (its floor about 21 of 255): "postProcess gamma (1 / 2.2);" before "render" brightens it
// for a display. The picture is grainy where few mutations reached: raise the mutation count
// below for a smoother one (four times the count takes four times as long and halves the grain).

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

texture white color (0.75, 0.75, 0.75);
texture orange color (0.8, 0.4, 0.1);
surface matte shaded white;
surface warm shaded orange;
blend opaque total;

// A closed room 5 wide, 3 high and 8 deep with an orange left wall, and a ball.
objectAdd wall (0, 0, 0), (0, 1, 0), matte, opaque;     // floor
objectAdd wall (0, 3, 0), (0, -1, 0), matte, opaque;    // ceiling
objectAdd wall (0, 0, -3), (0, 0, 1), matte, opaque;    // back wall
objectAdd wall (0, 0, 5), (0, 0, -1), matte, opaque;    // wall behind the camera
objectAdd wall (-2.5, 0, 0), (1, 0, 0), warm, opaque;   // left wall, orange
objectAdd wall (2.5, 0, 0), (-1, 0, 0), matte, opaque;  // right wall
objectAdd sphere (1, 0.6, -1.5), 0.6, matte, opaque;

// The lamp: a 0.6 x 0.6 square 2 units up whose third axis, the way it shines, points up.
lightAdd rectangle (0, 2, -1) @ axes((1, 0, 0), (0, 0, 1), (0, 1, 0)), (0.6, 0.6), (15, 15, 15);

camera perspective (width, height), width * 0.8, (0, 1.5, 4.5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));

// The Metropolis renderer: 1000 paths from each end (lamp and camera) to find the starting
// population and measure the picture's brightness, then 256 mutations per pixel. A mutation
// count of 0 mutates until the program is stopped (Control-C), and the picture gathered so far
// is saved.
sett renderMode mlt 1000 256;
sett outputTo "mlt.png";
render;
