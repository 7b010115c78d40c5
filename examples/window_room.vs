// Daylight through a window: a closed room whose right wall has a window; a physical sky and its
// sun stand outside. The sun draws a bright patch of the window on the tiled floor, and the light
// it bounces off that patch (with the sky's light through the window) lights the rest of the room.
//
// Run it:   VORNBENCH_SCRIPT=examples/window_room.vs build/app/vornbench -pstdio
// It saves window_room.png in the working folder. VORN_EXAMPLE_SIZE=small renders 64 x 48.

var width = 320;
var height = 240;
if (getEnv("VORN_EXAMPLE_SIZE") == "small") {
    width = 64;
    height = 48;
}

// Final gathering casts this many rays from every surface made after it: give it first.
fg rays 256;

// ---- Materials. The floor shows an image: a 64 x 64 tile pattern drawn by the script (a file
// works the same way: bitmap tiles load, 'tiles.png';). The rect mapping lays the image's
// columns along its first vector and its rows along its second, starting at the point given
// last; each vector's length is one repeat of the image (here 1 x 1 unit, repeated).
texture white color (0.75, 0.75, 0.75);
surface wallSurface diffuse white, 21001;
blend opaque total;
bitmap tiles floatRgb (64, 64);
bitmap tile floatRgb (32, 32);
bitmapOp tiles, clear, (0.7, 0.55, 0.35, 1);
bitmapOp tile, clear, (0.3, 0.2, 0.1, 1);
bitmapOp tiles, blit, tile, (32, 0);
bitmapOp tiles, blit, tile, (0, 32);
mapping floorMap rect, (1, 0, 0), (0, 0, 1), (-2, 0, -3);
texture floorTexture bitmap floorMap, tiles;
surface floorSurface diffuse floorTexture, 21001;

// ---- The room: x from -2 to 2, y (up) from 0 to 3, z from -3 to 3, made of rectangles
// (corner, deltaX, deltaY). A rectangle's front, the side its light is read on, is the side
// deltaY x deltaX points to: each of these faces into the room. Turned the other way, a wall
// would take the sun's light outside as its own.
objectAdd rectangle (-2, 0, -3), (4, 0, 0), (0, 0, 6), 0, floorSurface, opaque;  // floor, front +y
objectAdd rectangle (-2, 3, -3), (0, 0, 6), (4, 0, 0), 0, wallSurface, opaque;   // ceiling, -y
objectAdd rectangle (-2, 0, -3), (0, 3, 0), (4, 0, 0), 0, wallSurface, opaque;   // z = -3, +z
objectAdd rectangle (-2, 0, 3), (4, 0, 0), (0, 3, 0), 0, wallSurface, opaque;    // z = 3, -z
objectAdd rectangle (-2, 0, -3), (0, 0, 6), (0, 3, 0), 0, wallSurface, opaque;   // x = -2, +x
// The right wall, x = 2, front -x, in four pieces round the window: y 1 to 2, z -1 to 1.
objectAdd rectangle (2, 0, -3), (0, 1, 0), (0, 0, 6), 0, wallSurface, opaque;
objectAdd rectangle (2, 2, -3), (0, 1, 0), (0, 0, 6), 0, wallSurface, opaque;
objectAdd rectangle (2, 1, -3), (0, 1, 0), (0, 0, 2), 0, wallSurface, opaque;
objectAdd rectangle (2, 1, 1), (0, 1, 0), (0, 0, 2), 0, wallSurface, opaque;

// ---- The sky. Its sun vector is the way the sunlight travels, in the scene's axes: (-1, -1, 0)
// comes down at 45 degrees from +x, through the window onto the floor from x = 0 to 1. The sky
// takes -y as its zenith unless given axes: these turn its zenith to +y, the scene's up, so that
// the sun stands above the horizon (without them this sun would be a dim dusk sun below it).
shOb sky physky2 (-1, -1, 0), 3, 1, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
// The sky as a light, and behind everything: its node is the background the window shows, and
// the light sends the sky's light into the room as photons, which bounce off the floor and the
// walls as the sun's do. (A background alone sends no photons: its light would reach a surface
// only where a final-gather ray leaves the room through the window, and bounce no further.)
shaderNode skyNode = background, phySky, sky;
light skyLight background skyNode;
// The sun as a light: a square 1000 units away. Its photons go only where a portal lets them:
// the window, a transparent pane in the scene, is the sun's portal, so every photon shot enters
// the room instead of falling on the outside of the walls (without the portal about 3 in 100
// would).
light sun phySun sky, rectangle, 1000;
shape windowShape rectangle (2, 1, -1), (0, 0, 2), (0, 1, 0);
// The pane lets every ray through unchanged: a "transparent" surface would be the face of a
// transparent body and hide whatever stands outside behind it.
surface pane zeroTransparent2;
blend paneBlend none;
shapeAdd windowShape, pane, paneBlend;
shapeSelection windowSelection;
shapeSelectionOp windowSelection, add, windowShape;
portalAdd sShapeSelectionLight, windowSelection, sun, global, 1;
// The window is the sky light's portal as well: its photons, too, all enter through it.
portalAdd sShapeSelectionLight, windowSelection, skyLight, global, 1;

// An interior lit by one window needs photons: the build line's stored count should reach
// some hundreds of thousands for a smooth room.
pm globalBuild 200000;

// ---- Camera: at (0, 1.6, -2.8) looking along +z, tipped 20 degrees down; the window is on
// the right.
camera perspective (width, height), width * 0.55, (0, 1.6, -2.8) @ <0, 20, 0> * (1, -1, 1);

// Pictures are written in linear light; this gamma makes them display-ready (sRGB-like).
postProcess gamma (1 / 2.2);
sett imageSampler rotUniform 4;
sett outputTo "window_room.png";
render;
