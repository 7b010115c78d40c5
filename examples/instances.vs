// Instances: a piece (a ball on a flat oval base) is built once in a group of its own and placed three
// times, each placement with its own position, turn and scale. The copies share the piece's
// geometry, so a thousand of them cost little more memory than one.
//
// Run it:   VORNBENCH_SCRIPT=examples/instances.vs build/app/vornbench -pstdio
// It saves instances.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

// ---- The piece, in the group 'piece': names made here belong to that group.
group selectInstance 'piece';
texture red color (0.8, 0.1, 0.1);
texture grey color (0.6, 0.6, 0.6);
surface matte shaded red;
surface plain shaded grey;
blend opaque total;
objectAdd sphere (0, 1.3, 0), 0.5, matte, opaque;
// The base: a unit sphere stretched to 0.9 along x, 0.4 high and 0.3 deep.
objectAdd ellipsoid (0, 0.4, 0) @ <0, 0, 0> * (0.9, 0.4, 0.3), plain, opaque;

// ---- Back to the scene's own group: the floor, the light and three placements of the piece.
group select;
texture white color (0.8, 0.8, 0.8);
surface floor shaded white;
blend opaque total;
objectAdd wall (0, 0, 0), (0, 1, 0), floor, opaque;
lightAdd fadePoint (2, 6, -6), (800, 800, 800);

instanceAdd 'piece', (-2.5, 0, 0) @ <>;                  // as built
instanceAdd 'piece', (0, 0, 0) @ <45, 0, 0>;              // turned 45 degrees
instanceAdd 'piece', (2.5, 0, 0) @ <0, 0, 0> * 1.5;       // half again as large

camera perspective (width, height), width * 0.8, (0, 3, -9) @ <0, 15, 0> * (1, -1, 1);

sett imageSampler rotUniform 9;
sett outputTo "instances.png";
render;
