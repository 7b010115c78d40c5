// CSG and implicit shapes: solids made by combining shapes, and surfaces given by a formula.
// From left to right: a lens, where two balls overlap (their intersection); a bead, a ball with a
// hole drilled through it (a ball minus a long thin ellipsoid), through which the background
// shows; a rounded cube, the surface where x^4 + y^4 + z^4 = 0.6; and a ring (a torus) given by
// its distance function.
//
// Run it:   VORNBENCH_SCRIPT=examples/csg_implicit.vs build/app/vornbench -pstdio
// It saves csg_implicit.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

texture grey color (0.6, 0.6, 0.6);
texture yellow color (0.9, 0.7, 0.1);
texture red color (0.8, 0.15, 0.1);
texture green color (0.2, 0.7, 0.2);
texture white color (0.9, 0.9, 0.9);
surface floor shaded grey;
surface lensSurface shaded yellow;
surface beadSurface shaded red;
surface cubeSurface shaded green;
surface ringSurface shaded white;
blend opaque total;
// A round floor of radius 6: beyond its edge the background shows, at the shapes' height too.
objectAdd circle (0, 0, 0), (0, 1, 0), 6, floor, opaque;

// ---- CSG. "shape" makes a named shape without putting it into the scene; "and2" and "sub2"
// combine two of them as solids. The operands must be closed (spheres, ellipsoids, other
// combinations...): the combination decides where a ray is inside each one from where it enters
// and leaves it, so an open surface such as a tube or a rectangle cannot serve.
// The lens: what lies inside both balls.
shape lensLeft sphere (-4.1, 1, 0), 1;
shape lensRight sphere (-3.1, 1, 0), 1;
objectAdd and2 lensLeft, lensRight, lensSurface, opaque;
// The bead: the first shape minus the second, an ellipsoid 0.4 across and 6 long along z, the
// way the camera looks, so that the hole is seen end on.
shape beadBall sphere (-1.2, 1, 0), 1;
shape drill ellipsoid (-1.2, 1, 0) @ <0, 0, 0> * (0.4, 0.4, 3);
objectAdd sub2 beadBall, drill, beadSurface, opaque;

// ---- Implicit surfaces, written as expressions of the point (x, y, z) between quotes.
// "isoSurface" is where the expression is 0 (negative inside): here a cube with rounded edges,
// centred at (1.2, 1, 0), 0.88 from its centre to the middle of a face.
objectAdd isoSurface '(x - 1.2)^4 + (y - 1)^4 + z^4 - 0.6', cubeSurface, opaque;
// "distanceField" is an expression that never exceeds the distance to the surface, which lets
// the ray leap toward it in long steps: here a ring around (3.6, 1, 0) facing the camera, 0.65
// from its centre to the middle of its tube, the tube 0.3 thick.
objectAdd distanceField 'sqrt((sqrt((x - 3.6)^2 + (y - 1)^2) - 0.65)^2 + z*z) - 0.3', ringSurface, opaque;

background color (0.1, 0.15, 0.35);
lightAdd fadePoint (-3, 6, -6), (700, 700, 700);

// Level with the shapes' centres and looking along +z.
camera perspective (width, height), width * 0.8, (0, 1, -8) @ <0, 0, 0> * (1, -1, 1);

sett imageSampler rotUniform 4;
sett outputTo "csg_implicit.png";
render;
