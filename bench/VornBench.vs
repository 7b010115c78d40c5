// The benchmark scene: a rolling floor of triangles under a physical sky and its sun, with an area
// light, a spot and a ring of small lights; rows of diffuse spheres, tetrahedra, hexagonal tiles and
// wall panels made by loops; mirror and glass spheres, a mirror panel and a red panel in front.
// Global illumination: photon maps (global and caustics) and final gathering through the
// irradiance cache, so that the sky lights the shadows, the red panel and the coloured spheres
// bleed their colour onto the floor, the area light casts soft shadows and the glass spheres focus
// the sunlight into caustics. Antialiasing resamples the edges it detects. The picture is saved as
// VornBench.png in the working folder.
//
// VORNBENCH_SIZE=small renders a 160 x 100 picture (the tests use it); otherwise 640 x 400.
// VORNBENCH_AA=grid samples every pixel on a 3 x 3 grid instead of resampling the edges. The
// global-illumination stages are the same on any number of threads: the photons are traced in
// batches with random streams of their own, the irradiance pre-pass places its samples in pixel
// order, and the final render only reads the cache.

var width = 640;
var height = 400;
if (getEnv("VORNBENCH_SIZE") == "small") {
    width = 160;
    height = 100;
}

// ---- Materials
texture ground color (0.55, 0.55, 0.5);
texture wallGrey color (0.7, 0.7, 0.72);
texture red color (0.8, 0.15, 0.1);
texture green color (0.15, 0.7, 0.2);
texture blue color (0.15, 0.25, 0.8);
texture gold color (0.85, 0.65, 0.2);
texture tileA color (0.75, 0.75, 0.7);
texture tileB color (0.3, 0.3, 0.35);
texture panelRed color (0.85, 0.1, 0.08);

// Diffuse model 21001: photon-map final gathering through the irradiance cache, with caustics.
// Each gather casts 100 rays: a surface takes the count in force when it is made.
fg rays 100;
surface floor diffuse ground, 21001;
surface wall diffuse wallGrey, 21001;
surface matteRed diffuse red, 21001;
surface matteGreen diffuse green, 21001;
surface matteBlue diffuse blue, 21001;
surface matteGold diffuse gold, 21001;
surface lightTile diffuse tileA, 21001;
surface darkTile diffuse tileB, 21001;
surface redPanel diffuse panelRed, 21001;
surface mirror metalic;
surface glass glass2 1.5;

blend opaque total;

// ---- The floor: a 150 x 150 grid of cells, two triangles each, over x -30..30 and z -5..55,
// gently rolling so that every triangle faces its own way.
var cells = 150;
var x0 = -30;
var z0 = -5;
var step = 60 / cells;
for (var i = 0; i < cells; i = i + 1) {
    for (var j = 0; j < cells; j = j + 1) {
        var xa = x0 + i * step;
        var xb = xa + step;
        var za = z0 + j * step;
        var zb = za + step;
        var yaa = 0.25 * sin(xa * 0.4) * cos(za * 0.3);
        var yba = 0.25 * sin(xb * 0.4) * cos(za * 0.3);
        var yab = 0.25 * sin(xa * 0.4) * cos(zb * 0.3);
        var ybb = 0.25 * sin(xb * 0.4) * cos(zb * 0.3);
        objectAdd triangle (xa, yaa - 0.3, za), (xb, ybb - 0.3, zb), (xb, yba - 0.3, za), floor, opaque;
        objectAdd triangle (xa, yaa - 0.3, za), (xa, yab - 0.3, zb), (xb, ybb - 0.3, zb), floor, opaque;
    }
}

// ---- Rows of diffuse spheres, four colours in turn.
for (var i = 0; i < 24; i = i + 1) {
    for (var j = 0; j < 14; j = j + 1) {
        var x = -18 + i * 1.55;
        var z = 14 + j * 2.6;
        var k = (i + j) % 4;
        if (k == 0) { objectAdd sphere (x, 0.45, z), 0.5, matteRed, opaque; }
        if (k == 1) { objectAdd sphere (x, 0.45, z), 0.5, matteGreen, opaque; }
        if (k == 2) { objectAdd sphere (x, 0.45, z), 0.5, matteBlue, opaque; }
        if (k == 3) { objectAdd sphere (x, 0.45, z), 0.5, matteGold, opaque; }
    }
}

// ---- Small tetrahedra between the spheres: four triangles each, wound to face outwards.
for (var i = 0; i < 40; i = i + 1) {
    for (var j = 0; j < 30; j = j + 1) {
        var x = -19.5 + i * 1.0;
        var z = 13 + j * 1.3;
        var xr = x + 0.4;
        var xm = x + 0.2;
        var zm = z + 0.2;
        var zf = z + 0.4;
        objectAdd triangle (x, -0.2, z), (xm, 0.55, zm), (xr, -0.2, z), matteGold, opaque;
        objectAdd triangle (xr, -0.2, z), (xm, 0.55, zm), (xm, -0.2, zf), matteGold, opaque;
        objectAdd triangle (xm, -0.2, zf), (xm, 0.55, zm), (x, -0.2, z), matteGold, opaque;
        objectAdd triangle (x, -0.2, z), (xr, -0.2, z), (xm, -0.2, zf), matteGold, opaque;
    }
}

// ---- Hexagonal tiles on a low platform in front, two shades in turn. A polygon faces the side
// from which its corners run counter-clockwise: here from +x toward -z, so the tiles face up.
// Comparisons bind more tightly than arithmetic: the remainder is bracketed before it is tested.
for (var i = 0; i < 30; i = i + 1) {
    for (var j = 0; j < 8; j = j + 1) {
        var cx = -13 + i * 0.9 + 0.45 * (j % 2);
        var cz = 3 + j * 0.78;
        var r = 0.45;
        var h = 0.06;
        if (((i + j) % 2) == 0) {
            objectAdd polygon {(cx + r, h, cz), (cx + r * 0.5, h, cz - r * 0.866), (cx - r * 0.5, h, cz - r * 0.866),
                               (cx - r, h, cz), (cx - r * 0.5, h, cz + r * 0.866), (cx + r * 0.5, h, cz + r * 0.866)},
                      lightTile, opaque;
        } else {
            objectAdd polygon {(cx + r, h, cz), (cx + r * 0.5, h, cz - r * 0.866), (cx - r * 0.5, h, cz - r * 0.866),
                               (cx - r, h, cz), (cx - r * 0.5, h, cz + r * 0.866), (cx + r * 0.5, h, cz + r * 0.866)},
                      darkTile, opaque;
        }
    }
}

// ---- A wall of panels at the back, and a mirror panel on the left.
for (var i = 0; i < 20; i = i + 1) {
    for (var j = 0; j < 6; j = j + 1) {
        objectAdd rectangle (-25 + i * 2.5, j * 2.0, 52), (2.4, 0, 0), (0, 1.9, 0), 0, wall, opaque;
    }
}
objectAdd rectangle (-16, -0.3, 6), (0, 0, 8), (0, 6, 0), 0, mirror, opaque;

// ---- A red panel standing on the tiles at the front left, its face turned toward the sun and the
// eye: the light it reflects tints the tiles beside it.
objectAdd rectangle (-4.6, -0.3, 3.6), (0, 0, 3.4), (0, 2.4, 0), 0, redPanel, opaque;

// ---- Mirror and glass spheres in front. The glass spheres block the shadow rays like any other
// object: the light that passes through them reaches the floor through the caustics photon map,
// focused into a bright spot inside their shadow.
objectAdd sphere (-4, 1.2, 9), 1.5, mirror, opaque;
objectAdd sphere (0.5, 1.0, 7), 1.3, glass, opaque;
objectAdd sphere (5, 1.5, 10), 1.8, mirror, opaque;
objectAdd sphere (9, 0.9, 7.5), 1.2, glass, opaque;

// ---- Lights: the sun of a physical sky and the sky itself as the background, which the final
// gathering sees; a square area light over the front, a spot on the front row and a fill light
// from the side. The sun stands 30 degrees high to the right, a little behind the scene (the
// vector is the direction its light travels), so the glass sphere's caustic falls in view in
// front of it. A physical sky's zenith is -y unless its axes say otherwise: the axes here turn it
// to +y, the scene's up, so the sky is a daylight sky, blue overhead.
shOb sky physky2 (-0.78, -0.5, -0.38), 3, 1.2, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));
background phySky sky;
lightAdd phySun sky, rectangle, 1000;
lightAdd rectangle (-6, 9, 8) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (3, 3), (20, 19, 17);
lightAdd spot (6, 9, 6), (0, -1, 0.4), (0.9, 0.85, 0.7), 0.35, 0.5;
lightAdd dirPoint (22, 4, 12), (-1, 0, 0), (0.25, 0.25, 0.3);
// A ring of dim lights over the spheres: more shadows to trace.
for (var i = 0; i < 6; i = i + 1) {
    lightAdd fadePoint (-20 + i * 8, 7, 30), (240, 240, 260);
}

// ---- Global illumination: the photon maps, their search, the gathers, and the irradiance
// pre-pass (one sample cell in 50 pixels, two passes); the final render interpolates the cache
// and makes no samples of its own.
pm globalBuild 200000;
pm causticsBuild 200000;
pm globalSearch 50, 0.2, 1, 4;
// The search above is fixed, so there is no automatic global filter to scale the precached
// filter from: that scaling is switched off, so the run does not warn that it could not happen.
pm auto gScalePrecached 0;
fg prerender 0.02, 2, 0.1;
fg gradientsFlags 1;

// ---- Camera, antialiasing and output.
camera perspective (width, height), width * 1.05, (0, 5.5, -6) @ <0, 14, 0> * (1, -1, 1);
if (getEnv("VORNBENCH_AA") == "grid") {
    sett imageSampler totalUniform 3;
} else {
    sett imageSampler rotUniform 9;
}
sett outputTo "VornBench.png";
render;
