// Global illumination where features meet, rendered by the built vornbench: every kind of shape a
// scene holds (sphere, triangle mesh, CSG, implicit and fractal shapes, displacement, fibres, a
// LightWave object), placed directly, through an instance at scale 1 and through an instance of
// a half-size copy at scale 2, with and without an image texture, stands in a small closed box
// lit by an area light, and each GI road (photon maps with final gathering, the photon map
// itself, the precomputed map, path tracing, Metropolis) renders it. All those scenes are the
// same scene: each region of each picture must match the path-traced picture of the shape placed
// directly, within the two pictures' noise and the road's own blur. A glass ball's caustic must
// not depend on how the ball is placed either.
//
// The tables of lights and skies (GiTables) cross the other features light goes through: every
// lamp kind (point, rectangle, shape lamp, emitting mesh) placed directly and through instances
// at three scales; skies (a background light alone, with its node as the background in either
// order, a physical sky) over diffuse, glossy, glass and instanced receivers; a contact shadow;
// a glossy floor that asks the lights. Each under model 0, the cached gather with caustics, the
// photon map alone and Metropolis, against path tracing of the same world; a lamp placed through
// an instance under model 0 or a photon road against the same road's picture of the lamp placed
// directly. Their tolerance is a few standard errors of the two pictures' noise plus a few
// percent (one against the same road), so a region a few percent too bright fails. Cells of a
// fault not yet mended carry its name and must still fail.
//
// The suite runs a small crossing of the shape table (the cells that have gone wrong before, and
// one cell of every shape kind); VORN_GI_TABLE=large runs the whole shape table larger and
// prints it (perf/gi_joins_table.sh). The tables of lights and skies always print theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "png_read.h"
#include "closed_box.h"
#include "program_run.h"
#include "gi_compare.h"
#include "gi_table.h"
#include "script/keyword_tables.h"

namespace {

// ---- The box: x from -2 to 2, y (up) from 0 to 4, z from -2 to 4, white walls of albedo 0.75;
// a 1 x 1 light under the ceiling shining down; the object's centre at C, its size about R.
const V C{0, 1, -0.5};
const double R = 0.8;
// The camera at (0, 2, 3.9) looking along -z, the focal length 0.6 of the width.
const V eye{0, 2, 3.9};

struct Size {
    int w, h;
    double focal() const { return 0.6 * w; }
};

// ---- Shape kinds. Each writes the object with its centre at c and its size times f; "obj" is
// its surface (script shapes) and meshes take a red material of their own and the diffuse model
// of meshesOptions.
struct Kind {
    const char* name;
    std::string (*make)(V c, double f);
    bool textured;     // a script surface, which an image texture can colour
    bool instanceable; // can be built inside an instance group
};

std::string sphereKind(V c, double f) {
    return "objectAdd sphere " + vt(c) + ", " + num(R * f) + ", obj, opaque;\n";
}

// A cube of half side h about c as a mesh (named name) of six single-sided quads, each wound
// counter-clockwise seen from outside, or clockwise (facing in) for an inside-out cube, painted red.
std::string cubeMesh(std::string const& name, V c, double h, bool insideOut) {
    std::string pts;
    for (int i = 0; i < 8; i++) {
        V p{c.x + ((i & 1) ? h : -h), c.y + ((i & 2) ? h : -h), c.z + ((i & 4) ? h : -h)};
        pts += (i ? ", " : "") + num(p.x) + "," + num(p.y) + "," + num(p.z);
    }
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::string polys;
    for (auto const& f : faces) {
        polys += "meshAddPoly " + name + ", 0, {";
        for (int k = 0; k < 4; k++)
            polys += (k ? ", " : "") + std::to_string(f[insideOut ? 3 - k : k]);
        polys += "};\n";
    }
    std::string pm = name + "Pts", paint = name + "Paint";
    return "vertexMap " + pm + ", 3;\nvertexData " + pm + ", 0, {" + pts + "};\nmesh " + name + ";\nmeshOp " +
           name + ", points, " + pm + ";\n" + polys + "material " + paint + ";\nmaterialSet " + paint +
           " color (0.75, 0.1, 0.1);\nmeshOp " + name + ", tag, 0, material, " + paint +
           ";\ngroup attachSet mesh " + name + ";\n";
}

// A cube of half side 0.6 R.
std::string meshKind(V c, double f) {
    return cubeMesh("cube", c, 0.6 * R * f, false);
}

// The same cube inside out: every face turns its single side inwards. Seen from outside, each
// eye ray passes the near faces' backs and meets the far faces from inside, where no light
// arrives: the light would have to pass a back as well, which stops it.
std::string insideOutKind(V c, double f) {
    return cubeMesh("cube", c, 0.6 * R * f, true);
}

// A ball with a scoop taken out of its upper front: the scoop's wall faces the light and the eye.
std::string csgKind(V c, double f) {
    V s{c.x, c.y + 0.75 * R * f, c.z + 0.45 * R * f};
    return "shape ball sphere " + vt(c) + ", " + num(R * f) + ";\nshape scoop sphere " + vt(s) + ", " +
           num(0.7 * R * f) + ";\nobjectAdd sub2 ball, scoop, obj, opaque;\n";
}

// A rounded cube: x^4 + y^4 + z^4 = (0.75 R)^4 about the centre.
std::string implicitKind(V c, double f) {
    double a = 0.75 * R * f;
    auto d = [](const char* axis, double v) {
        return std::string("(") + axis + (v < 0 ? " + " : " - ") + num(std::fabs(v)) + ")^4";
    };
    return "objectAdd isoSurface '" + d("x", c.x) + " + " + d("y", c.y) + " + " + d("z", c.z) + " - " +
           num(a * a * a * a) + "', obj, opaque;\n";
}

// The quaternion Julia set of the constant 0 is the unit ball; its axes scale the points, so a
// scale of 1 / R gives a ball of radius R.
std::string fractalKind(V c, double f) {
    return "objectAdd qJulia " + vt(c) + " @ <0, 0, 0> * " + num(1 / (R * f)) +
           ", (0, 0, 0), 32, 100, (0, 0, 0, 0), obj, opaque;\n";
}

// A displaced quad on a plate of side 2 R: its map raises a block over the middle half to a
// height of R. Its corners run so that its front faces up, towards the light and the eye (a
// diffuse surface seen from behind is black); double-sided, so rays meet it from either side.
std::string displacedKind(V c, double f) {
    double h = R * f, y0 = c.y - R * f;
    auto at = [&](double dx, double dz, double y) { return vt(V{c.x + dx * h, y, c.z + dz * h}); };
    std::string lower = at(-1, -1, y0) + ", " + at(1, -1, y0) + ", " + at(1, 1, y0) + ", " + at(-1, 1, y0);
    double y1 = y0 + 1.2 * R * f;
    std::string upper = at(-1, -1, y1) + ", " + at(1, -1, y1) + ", " + at(1, 1, y1) + ", " + at(-1, 1, y1);
    return "displaceMap dm, (64, 64);\n"
           "for (var y = 16; y < 48; y++) { for (var x = 16; x < 48; x++) { bitmapOp dm, plot, (x, y), 1; } "
           "}\n"
           "objectAdd dQuad 2, dm, " +
           lower + ", " + upper + ", obj, opaque;\n";
}

// One upright fibre in the middle of a 2 R square, as tall as the square is wide. Its radius is a
// length in the scene: the half-size copy gets half of it.
std::string fibreKind(V c, double f) {
    double h = R * f, y0 = c.y - R * f, y1 = c.y + R * f;
    auto at = [&](double dx, double dz, double y) { return vt(V{c.x + dx * h, y, c.z + dz * h}); };
    std::string r = num(0.4 * f);
    return "fiberPack fp;\nfiberPackOp fp, addFiber, (0.5, 0.5), (" + r + ", 0), (0.5, 0.5), (" + r +
           ", 1);\n"
           "objectAdd fibers fp, " +
           at(-1, -1, y0) + ", " + at(-1, 1, y0) + ", " + at(1, 1, y0) + ", " + at(1, -1, y0) + ", " +
           at(-1, -1, y1) + ", " + at(-1, 1, y1) + ", " + at(1, 1, y1) + ", " + at(1, -1, y1) +
           ", obj, opaque;\n";
}

// A LightWave cube of half side 0.6 R, loaded by a LightWave scene at the centre.
std::string lightWaveKind(V c, double f) {
    (void)f;
    return "lw sceneLoad \"cube.lws\", 0;\n// at " + vt(c) + "\n";
}

void writeLightWaveCube(std::string const& dir) {
    float h = static_cast<float>(0.6 * R);
    LwoBytes surface = lwoSurface("Paint");
    surface.sub("COLR", LwoBytes().vec(0.75f, 0.1f, 0.1f).vx(0));
    surface.sub("DIFF", LwoBytes().f4(1.0f).vx(0));
    float x0 = static_cast<float>(C.x) - h, x1 = static_cast<float>(C.x) + h;
    float y0 = static_cast<float>(C.y) - h, y1 = static_cast<float>(C.y) + h;
    float z0 = static_cast<float>(C.z) - h, z1 = static_cast<float>(C.z) + h;
    LwoBytes chunks;
    chunks.chunk("TAGS", lwoStrings({"Paint"}));
    chunks.chunk("LAYR", lwoLayer(0, "cube"));
    chunks.chunk("PNTS", lwoPoints({{x0, y0, z0},
                                    {x1, y0, z0},
                                    {x0, y1, z0},
                                    {x1, y1, z0},
                                    {x0, y0, z1},
                                    {x1, y0, z1},
                                    {x0, y1, z1},
                                    {x1, y1, z1}}));
    // LightWave winds a face clockwise seen from the side it faces in its left-handed frame: the
    // corner order of a face wound counter-clockwise in the right-handed one, as the mesh kind's.
    // (Wound the other way the cube shows its back faces, black under every road that shades
    // one-sided.)
    chunks.chunk(
        "POLS",
        lwoPolygons("FACE",
                    {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}}));
    chunks.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
    chunks.chunk("SURF", surface);
    std::ofstream(dir + "/cube.lwo", std::ios::binary) << lwoForm("LWO2", chunks);
    std::ofstream(dir + "/cube.lws") << "LWSC\n5\n\nLoadObjectLayer 1 10000000 cube.lwo\n";
}

const Kind kinds[] = {
    {"sphere", sphereKind, true, true},
    {"mesh", meshKind, false, true},
    {"csg", csgKind, true, true},
    {"implicit", implicitKind, true, true},
    {"fractal", fractalKind, true, true},
    {"displaced", displacedKind, true, true},
    {"fibres", fibreKind, true, true},
    {"lightwave", lightWaveKind, false, false},
    {"inside-out", insideOutKind, false, true},
};

Kind const& kindNamed(std::string const& name) {
    for (Kind const& k : kinds)
        if (name == k.name) return k;
    return kinds[0];
}

// ---- Placements: directly at C; an instance of the object built at the origin, placed at C;
// an instance of a half-size copy placed at C at scale 2.
enum Placement { direct, instance1, instance2 };
const char* const placementNames[] = {"direct", "inst x1", "inst x2"};

// ---- GI roads: the diffuse model of the surfaces (0: plain "shaded") and the lines they need.
struct Road {
    const char* name;
    int model;
    const char* lines;
    bool photons; // blurred by a density estimate: a region near a corner or an edge is biased
};

struct Budget {
    int photons, gather, paths, mutations;
};
// The path engine's chains start on the start-up paths and forget them slowly where the light
// comes from near a corner (the ceiling beside the side walls): at 256 mutations a pixel that
// ceiling still lacked a tenth of its light, at 1024 a few hundredths.
Budget budget() {
    return large() ? Budget{50000, 128, 256, 1024} : Budget{20000, 96, 160, 128};
}

std::string roadLines(Road const& r) {
    Budget b = budget();
    std::string s = r.lines;
    auto put = [&](const char* key, int v) {
        size_t at = s.find(key);
        if (at != std::string::npos) s.replace(at, std::string(key).size(), std::to_string(v));
    };
    put("%P", b.photons);
    put("%G", b.gather);
    put("%R", b.paths);
    put("%M", b.mutations);
    return s;
}

const Road reference{"path traced", 30100, "fg rays %R;\n", false};
const Road roads[] = {
    {"21001 gather", 21001, "pm globalBuild %P;\nfg rays %G;\n", false},
    {"20001 photons", 20001, "pm globalBuild %P;\nfg rays %G;\n", false},
    {"10000 density", 10000, "pm globalBuild %P;\n", true},
    {"11110 precomputed", 11110, "pm globalBuild %P;\n", true},
    {"40100 quasi", 40100, "fg rays %R;\n", false},
    // The path engine's longest path counts vertices, the ray tracer's recursion limit the surfaces
    // a path meets: 12 vertices are the light, ten surfaces and the eye, as the path tracer's
    // default of 10.
    {"metropolis", 0, "sett renderMode mlt 4000 %M;\nsett recurse 12;\n", false},
};
Road const& roadNamed(std::string const& name) {
    for (Road const& r : roads)
        if (name == r.name) return r;
    return reference;
}

// ---- One cell of the table: what to render.
struct Cell {
    std::string kind;
    Placement placement;
    bool textured;
    std::string road;
};

std::string materials(Road const& road, bool textured) {
    std::string kindWord = road.model ? "diffuse" : "shaded";
    std::string model = road.model ? ", " + std::to_string(road.model) : "";
    std::string red =
        textured ? "bitmap redImage floatRgb (4, 4);\nbitmapOp redImage, clear, (0.75, 0.1, 0.1, 1);\n"
                   "mapping redMap rect, (1, 0, 0), (0, 1, 0), (0, 0, 0);\n"
                   "texture red bitmap redMap, redImage;\n"
                 : "texture red color (0.75, 0.1, 0.1);\n";
    return "texture white color (0.75, 0.75, 0.75);\n" + red + "surface wall " + kindWord + " white" + model +
           ";\nsurface obj " + kindWord + " red" + model + ";\nblend opaque total;\n";
}

std::string boxScene(Size s, Cell const& cell) {
    Road const& road = roadNamed(cell.road);
    Kind const& kind = kindNamed(cell.kind);
    std::string m = materials(road, cell.textured);
    std::string text = "meshesOptions diffuseModel " + std::to_string(road.model) + ";\n";
    if (cell.placement == direct) {
        // In a group of its own: an object set cannot join the scene's default group.
        text += "group select 'object';\n" + m + kind.make(C, 1.0) + "group select;\n" + m;
    } else {
        double f = cell.placement == instance1 ? 1.0 : 0.5;
        text += "group selectInstance 'piece';\n" + m + kind.make(V{0, 0, 0}, f) + "group select;\n" + m;
        text += "instanceAdd 'piece', " + vt(C) + " @ <0, 0, 0> * " + num(1.0 / f) + ";\n";
    }
    text +=
        closedBoxWalls +
        "lightAdd rectangle (0, 3.99, -0.5) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (16, 16, 16);\n"
        "camera perspective (" +
        std::to_string(s.w) + ", " + std::to_string(s.h) + "), " + num(s.focal()) + ", " + vt(eye) +
        " @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "sett imageSampler rotUniform 4;\n";
    text += roadLines(road);
    return text;
}

// ---- Regions: a rectangle of the picture, in fractions of its width and height, and the
// channel read there.
struct Region {
    const char* name;
    double x0, y0, x1, y1;
    int channel; // 0 red, 3 the mean of the three
};
const Region regions[] = {
    // The ceiling left of the light: indirect light only, the object's red bleeds onto it. (The
    // light itself, which the path engine shows and the ray tracer never does, stays outside.)
    {"ceiling", 0.1, 0.0, 0.38, 0.08, 0},
    // The floor left of the object, in its bounce light.
    {"floor", 0.08, 0.8, 0.3, 0.97, 3},
    // The back wall above the object.
    {"back wall", 0.38, 0.3, 0.62, 0.45, 3},
    // The object's upper front, lit from above.
    {"object", 0.45, 0.58, 0.55, 0.68, 3},
};

struct Measure {
    double mean = 0, sigma = 0; // the region's mean and the standard error of that mean
};

Measure measure(Image const& image, Region const& r) {
    int ix0 = static_cast<int>(std::lround(r.x0 * image.width)),
        ix1 = static_cast<int>(std::lround(r.x1 * image.width));
    int iy0 = static_cast<int>(std::lround(r.y0 * image.height)),
        iy1 = static_cast<int>(std::lround(r.y1 * image.height));
    double sum = 0, sq = 0;
    int n = 0;
    for (int y = iy0; y < iy1; y++)
        for (int x = ix0; x < ix1; x++) {
            double v = r.channel == 3
                           ? (image.channel(x, y, 0) + image.channel(x, y, 1) + image.channel(x, y, 2)) / 3
                           : image.channel(x, y, r.channel);
            sum += v;
            sq += v * v;
            n++;
        }
    Measure m;
    EXPECT_GE(n, 6) << r.name << ": a region of a few pixels at least";
    if (n < 2) return m;
    m.mean = sum / n;
    double var = std::max(0.0, sq / n - m.mean * m.mean) * n / (n - 1);
    // Neighbouring pixels share gather rays and samples: their noise counts as if only a quarter
    // of them were independent.
    m.sigma = std::sqrt(var / (n / 4.0 > 1 ? n / 4.0 : 1));
    return m;
}

// How far a road's region mean may lie from the path-traced one beyond their noise: the photon
// density estimates blur light across a region's edges and corners.
double allowance(Road const& road) {
    return road.photons ? 0.10 : 0.04;
}

class GiJoins : public testing::Test {
protected:
    // The folder VORN_GI_TABLE_KEEP names, or null; set but empty it names none (the pictures
    // would otherwise land in the root folder).
    static char const* keepFolder() {
        char const* keep = std::getenv("VORN_GI_TABLE_KEEP");
        return keep && *keep ? keep : nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        writeLightWaveCube(dir.path());
        if (char const* keep = keepFolder()) writeLightWaveCube(keep);
    }

    // Renders the scene text (without its render lines) into name.png; false when no picture.
    bool render(std::string const& name, std::string const& text, bool lightWave, Size s, Image& image) {
        std::string script = dir.path() + "/" + name + ".vs";
        std::ofstream(script) << text << "sett outputTo \"" << name << ".png\";\n"
                              << (lightWave ? "anim renderFrame 0;\n" : "render;\n");
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << name << "\n" << run.output;
        bool ok =
            loadPng(dir.path() + "/" + name + ".png", image) && image.width == s.w && image.height == s.h;
        EXPECT_TRUE(ok) << name << "\n" << run.output;
        // VORN_GI_TABLE_KEEP names a folder that keeps every script and picture for a look.
        if (char const* keep = keepFolder()) {
            std::ofstream(std::string(keep) + "/" + name + ".vs") << readFile(script);
            std::ofstream(std::string(keep) + "/" + name + ".png", std::ios::binary)
                << readFile(dir.path() + "/" + name + ".png");
        }
        return ok;
    }

    static std::string cellName(Cell const& c) {
        std::string n =
            c.kind + "_" + std::to_string(int(c.placement)) + (c.textured ? "_tex_" : "_") + c.road;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    }

    struct Row {
        std::string label;
        double ratio[4];
        bool off[4];
    };

    // Renders each cell and its kind's path-traced reference and holds every region of the cell
    // against the reference; the table's rows.
    std::vector<Row> runTable(std::vector<Cell> const& cells, Size s) {
        std::vector<RenderJob> jobs;
        std::map<std::string, size_t> references;
        std::vector<size_t> own;
        auto add = [&](std::string const& name, Cell const& c) {
            RenderJob job{name, boxScene(s, c)};
            if (c.kind == "lightwave") {
                job.renderLine = "anim renderFrame 0;";
                job.prepare = [](std::string const& folder) { writeLightWaveCube(folder); };
            }
            jobs.push_back(job);
            return jobs.size() - 1;
        };
        for (Cell const& cell : cells) {
            if (!references.count(cell.kind))
                references[cell.kind] =
                    add(cell.kind + "_reference", Cell{cell.kind, direct, false, reference.name});
            own.push_back(add(cellName(cell), cell));
        }
        renderJobs(tables, jobs, parallelRenders());
        std::vector<Row> rows;
        for (size_t i = 0; i < cells.size(); i++) {
            Cell const& cell = cells[i];
            std::string label = cell.kind + " | " + placementNames[cell.placement] + " | " +
                                (cell.textured ? "tex" : "   ") + " | " + cell.road;
            SCOPED_TRACE(label);
            RenderJob const& ref = jobs[references[cell.kind]];
            RenderJob const& image = jobs[own[i]];
            if (!ref.ok || !image.ok) continue;
            Road const& road = roadNamed(cell.road);
            Row row{label, {}, {}};
            for (int k = 0; k < 4; k++) {
                Region const& r = regions[k];
                Comparison c = compareArea(ref.picture, image.picture, Area{r.x0, r.y0, r.x1, r.y1},
                                           road.photons ? 16 : 4, r.channel);
                double tol = 4 * c.sigma + allowance(road) * c.reference + 0.002;
                row.ratio[k] = c.ratio();
                row.off[k] = std::fabs(c.mean - c.reference) > tol;
                EXPECT_NEAR(c.mean, c.reference, tol) << r.name << ": ratio " << row.ratio[k];
            }
            rows.push_back(row);
        }
        return rows;
    }

    static void print(std::vector<Row> const& rows) {
        std::printf("%-48s", "cell (kind | placement | texture | road)");
        for (Region const& r : regions)
            std::printf(" %10s", r.name);
        std::printf("\n");
        for (Row const& row : rows) {
            std::printf("%-48s", row.label.c_str());
            for (int i = 0; i < 4; i++)
                std::printf(" %9.3f%c", row.ratio[i], row.off[i] ? '!' : ' ');
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    TempDir dir{"vornbench_gi_joins"};
    TempDir tables{"vornbench_gi_joins_table"};
};

// Every shape kind, placement, texture and GI road against path tracing of the same scene.
TEST_F(GiJoins, EveryShapePlacementAndRoadMatchesPathTracing) {
    std::vector<Cell> cells;
    Size s = large() ? Size{64, 48} : Size{40, 30};
    if (large()) {
        // VORN_GI_TABLE_KINDS, a list of kind names, limits the table to those kinds.
        char const* only = std::getenv("VORN_GI_TABLE_KINDS");
        for (Kind const& k : kinds)
            for (Road const& r : roads)
                for (Placement p : {direct, instance1, instance2}) {
                    if (p != direct && !k.instanceable) continue;
                    if (only && std::string(only).find(k.name) == std::string::npos) continue;
                    cells.push_back(Cell{k.name, p, false, r.name});
                    if (k.textured && r.model == 21001) cells.push_back(Cell{k.name, p, true, r.name});
                }
    } else {
        // The joins that went wrong before, and one cell of each shape kind whose path-traced
        // reference and placement render today (the whole table shows the rest).
        cells = {
            {"sphere", direct, false, "21001 gather"},
            {"sphere", instance1, false, "21001 gather"},
            {"sphere", instance2, false, "21001 gather"},
            {"sphere", instance2, true, "21001 gather"},
            {"sphere", instance2, false, "10000 density"},
            {"sphere", direct, false, "metropolis"},
            {"csg", direct, false, "21001 gather"},
            {"csg", direct, false, "10000 density"},
            {"mesh", instance2, false, "21001 gather"},
            {"implicit", direct, false, "11110 precomputed"},
            {"implicit", instance1, false, "21001 gather"},
            {"fractal", direct, false, "21001 gather"},
            {"fibres", instance2, false, "21001 gather"},
            {"csg", instance2, false, "40100 quasi"},
            {"fractal", instance2, false, "21001 gather"},
            {"fibres", instance1, false, "10000 density"},
            {"fibres", instance1, false, "metropolis"},
            {"lightwave", direct, false, "21001 gather"},
            {"displaced", instance1, false, "21001 gather"},
            {"inside-out", instance2, false, "10000 density"},
        };
    }
    std::vector<Row> rows = runTable(cells, s);
    if (large()) print(rows);
}

// A flat double-sided displaced quad is shaded as a plain triangle in its place: lit seen from its
// front, black seen from behind (a diffuse surface turns no light to its back), placed directly or
// through an instance. Through an instance the quad's normal once read the instance's placement
// where its own hit data had been, and lit its back side.
TEST_F(GiJoins, ADisplacedQuadShowsItsSidesAsATriangleDoesEachWay) {
    Size s{160, 120};
    // The plate at height 0.5 under a point lamp, seen from above; its front faces up or down.
    auto scene = [&](bool quad, bool frontUp, bool instance) {
        std::string shape;
        if (quad) {
            std::string a = "(-0.8, Y, -1.3)", b = "(0.8, Y, -1.3)", c = "(0.8, Y, 0.3)",
                        d = "(-0.8, Y, 0.3)";
            std::string corners =
                frontUp ? a + ", " + b + ", " + c + ", " + d : a + ", " + d + ", " + c + ", " + b;
            auto at = [&](const char* y) {
                std::string t = corners;
                for (size_t i; (i = t.find('Y')) != std::string::npos;)
                    t.replace(i, 1, y);
                return t;
            };
            shape = "displaceMap dm, (8, 8);\nobjectAdd dQuad 2, dm, " + at("0.5") + ", " + at("0.6") +
                    ", obj, opaque;\n";
        } else {
            shape = std::string("objectAdd triangle (-0.8, 0.5, -1.3), ") +
                    (frontUp ? "(0.8, 0.5, 0.3), (0.8, 0.5, -1.3)" : "(0.8, 0.5, -1.3), (0.8, 0.5, 0.3)") +
                    ", obj, opaque;\n";
        }
        std::string m = "texture red color (0.75, 0.1, 0.1);\nsurface obj shaded red;\nblend opaque total;\n";
        std::string text = instance ? "group selectInstance 'piece';\n" + m + shape +
                                          "group select;\ninstanceAdd 'piece', (0, 0, 0) @ <0, 0, 0> * 1;\n"
                                    : "group select 'object';\n" + m + shape + "group select;\n";
        return text +
               "texture white color (0.75, 0.75, 0.75);\nsurface wall shaded white;\nblend opaque total;\n"
               "objectAdd wall (0, 0, 0), (0, 1, 0), wall, opaque;\n"
               "lightAdd point (0, 3.5, 3), (1, 1, 1);\n"
               "camera perspective (" +
               std::to_string(s.w) + ", " + std::to_string(s.h) + "), " + num(s.focal()) + ", " + vt(eye) +
               " @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
    };
    // Where the triangle and the quad overlap on the picture, red channel.
    Region const plate{"plate", 0.5, 0.755, 0.56, 0.775, 0};
    for (bool frontUp : {true, false}) {
        SCOPED_TRACE(frontUp ? "front up" : "front down");
        Image image;
        if (!render(std::string("triangle_") + (frontUp ? "up" : "down"), scene(false, frontUp, false), false,
                    s, image))
            return;
        Measure plain = measure(image, plate);
        if (frontUp)
            EXPECT_GT(plain.mean, 0.3) << "the lamp lights the triangle's front";
        else
            EXPECT_LT(plain.mean, 1.5 / 255) << "a diffuse back side is black";
        for (bool instance : {false, true}) {
            SCOPED_TRACE(instance ? "instance" : "direct");
            std::string name =
                std::string("dquad_") + (frontUp ? "up" : "down") + (instance ? "_instance" : "");
            if (!render(name, scene(true, frontUp, instance), false, s, image)) return;
            EXPECT_NEAR(measure(image, plate).mean, plain.mean, 0.03 * plain.mean + 1.5 / 255);
        }
    }
}

// Two single-sided cubes stand in the box, lit by a light above and in front of them: on the left
// one turned inside out, on the right one facing out. Every eye ray into the inside-out cube
// passes the backs of its near faces and meets a far face from inside, where no light arrives (no
// path leaves the cube: from inside every face is a front, and the light would have to pass a
// back to come in); the cube facing out shows its lit front. Every road must show both as path
// tracing does: photons once passed the backs of the faces the light shone on, filled the cube
// and lit its inside, and the light subpaths of Metropolis did the same.
TEST_F(GiJoins, AnInsideOutSingleSidedMeshIsDarkInsideUnderEveryRoad) {
    Size s{64, 48};
    const double h = 0.5;
    const V left{-1, 0.8, -0.5}, right{1, 0.8, -0.5};
    auto scene = [&](Road const& road) {
        std::string m = materials(road, false);
        // Each mesh in a group of its own: a group takes one mesh set.
        return "meshesOptions diffuseModel " + std::to_string(road.model) + ";\ngroup select 'inverted';\n" +
               m + cubeMesh("inverted", left, h, true) + "group select 'upright';\n" + m +
               cubeMesh("upright", right, h, false) + "group select;\n" + m + closedBoxWalls +
               "lightAdd rectangle (0, 3.99, 1) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (16, 16, "
               "16);\n"
               "camera perspective (" +
               std::to_string(s.w) + ", " + std::to_string(s.h) + "), " + num(s.focal()) + ", " + vt(eye) +
               " @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\nsett imageSampler rotUniform 4;\n" +
               roadLines(road);
    };
    // Where a point of the scene lands on the picture, in fractions of its width and height.
    auto at = [&](double x, double y, double z) {
        double d = eye.z - z, f = s.focal();
        return std::pair<double, double>{0.5 + f * (x - eye.x) / d / s.w, 0.5 + f * (eye.y - y) / d / s.h};
    };
    // The middle of the inside-out cube's far face (seen from inside, through the near face's
    // back) and of the upright cube's near face, red channel.
    auto face = [&](const char* name, V c, double z) {
        auto a = at(c.x - 0.6 * h, c.y + 0.6 * h, z), b = at(c.x + 0.6 * h, c.y - 0.6 * h, z);
        return Region{name, a.first, a.second, b.first, b.second, 0};
    };
    Region const inside = face("inside", left, left.z - h), front = face("front", right, right.z + h);
    Image ref;
    if (!render("sides_reference", scene(reference), false, s, ref)) return;
    Measure refInside = measure(ref, inside), refFront = measure(ref, front);
    // Path tracing: the inside is black but for the pixel filter's reach; the front is lit.
    EXPECT_LT(refInside.mean, 0.05 * refFront.mean);
    EXPECT_GT(refFront.mean, 0.2);
    for (Road const& road : roads) {
        SCOPED_TRACE(road.name);
        Image image;
        std::string name = std::string("sides_") + road.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        if (!render(name, scene(road), false, s, image)) continue;
        for (Region const* r : {&inside, &front}) {
            Measure a = r == &inside ? refInside : refFront, b = measure(image, *r);
            double tol = 4 * std::hypot(a.sigma, b.sigma) + allowance(road) * a.mean + 1.5 / 255;
            EXPECT_NEAR(b.mean, a.mean, tol) << r->name << ": ratio " << b.mean / a.mean;
        }
    }
}

// A glass ball above the floor of the box focuses the light of a small square lamp above it into
// a caustic on the floor; through an instance, at scale 1 or as a half-size ball at scale 2, the
// caustic is the same. The caustic carries all the light the lamp sends into the ball (glass
// refracts without loss), which gives its brightness on the picture in closed form. The lamp has
// an area: under a point lamp on the ball's axis the floor crosses the line along which the ball's
// zones focus, so the caustic's irradiance grows without bound towards its centre; its one or two
// central pixels then hold most of its light, clip at white on a larger picture and depend on
// where the pixels' samples fall, so that its measured light changed with the picture's size.
TEST_F(GiJoins, ACausticDoesNotDependOnHowTheGlassIsPlaced) {
    Size s = large() ? Size{64, 48} : Size{40, 30};
    int photons = large() ? 200000 : 50000;
    const V c{0, 1.2, -0.5};
    const double r = 0.6, lampHeight = 3.5, lampSide = 1, radiance = 4, albedo = 0.75;
    auto scene = [&](Placement p, bool caustics) {
        std::string m = "surface glass glass2 1.5;\nblend opaque total;\n";
        std::string text = "texture white color (" + num(albedo) + ", " + num(albedo) + ", " + num(albedo) +
                           ");\nsurface wall " + std::string(caustics ? "cShaded" : "shaded") + " white;\n" +
                           m;
        if (p == direct) {
            text += "objectAdd sphere " + vt(c) + ", " + num(r) + ", glass, opaque;\n";
        } else {
            double f = p == instance1 ? 1.0 : 0.5;
            text += "group selectInstance 'piece';\n" + m + "objectAdd sphere (0, 0, 0), " + num(r * f) +
                    ", glass, opaque;\ngroup select;\ninstanceAdd 'piece', " + vt(c) + " @ <0, 0, 0> * " +
                    num(1 / f) + ";\n";
        }
        return text + closedBoxWalls + "lightAdd rectangle " + vt(V{c.x, lampHeight, c.z}) +
               " @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (" + num(lampSide) + ", " + num(lampSide) +
               "), (" + num(radiance) + ", " + num(radiance) + ", " + num(radiance) +
               ");\npm causticsBuild " + std::to_string(photons) +
               ";\n"
               "camera perspective (" +
               std::to_string(s.w) + ", " + std::to_string(s.h) + "), " + num(s.focal()) + ", " + vt(eye) +
               " @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\nsett imageSampler rotUniform 4;\n";
    };
    // The floor under the ball, where the caustic gathers, red channel (the floor is grey).
    Region const spot{"caustic", 0.4, 0.8, 0.6, 0.93, 0};
    int ix0 = static_cast<int>(std::lround(spot.x0 * s.w)),
        ix1 = static_cast<int>(std::lround(spot.x1 * s.w));
    int iy0 = static_cast<int>(std::lround(spot.y0 * s.h)),
        iy1 = static_cast<int>(std::lround(spot.y1 * s.h));
    // The closed form. The lamp, small beside its distance d to the ball's centre, sends radiance
    // times its area times the ball's projected solid angle, pi sin^2(a) with sin(a) = r / d, into
    // the ball; all of it lands on the floor around the point F under the ball. The diffuse floor
    // turns irradiance E into radiance albedo E / pi, so the pixels over the caustic sum to albedo
    // times that power over pi over the floor area one pixel covers at F: the solid angle
    // cos^3(phi) / focal^2 of a pixel phi off the camera's axis, times the squared distance to F,
    // over the cosine between the view and the floor.
    double sin2 = r * r / ((lampHeight - c.y) * (lampHeight - c.y));
    double power = radiance * lampSide * lampSide * 3.14159265358979 * sin2;
    V view{c.x - eye.x, -eye.y, c.z - eye.z};
    double dist = std::sqrt(view.x * view.x + view.y * view.y + view.z * view.z);
    double cosPhi = -view.z / dist, cosView = -view.y / dist;
    double pixelArea = cosPhi * cosPhi * cosPhi / (s.focal() * s.focal()) * dist * dist / cosView;
    double expected = albedo / 3.14159265358979 * power / pixelArea / ((ix1 - ix0) * (iy1 - iy0));
    Image plain;
    if (!render("caustic_none", scene(direct, false), false, s, plain)) return;
    Measure dark = measure(plain, spot);
    Measure first;
    for (Placement p : {direct, instance1, instance2}) {
        SCOPED_TRACE(placementNames[p]);
        Image image;
        if (!render("caustic_" + std::to_string(int(p)), scene(p, true), false, s, image)) return;
        Measure m = measure(image, spot);
        double light = m.mean - dark.mean;
        if (p == direct) {
            first = m;
            // A pixel clipped at white would lose light.
            double peak = 0;
            for (int y = iy0; y < iy1; y++)
                for (int x = ix0; x < ix1; x++)
                    peak = std::max(peak, image.channel(x, y, 0));
            EXPECT_LT(peak, 1.0) << "the caustic is not clipped";
            // The light that misses the region (the caustic's rim, the density estimate's blur)
            // and the lamp's size keep the picture a few percent under the closed form. (The
            // region's spread of values is the caustic's shape, not its noise.)
            EXPECT_NEAR(light, expected, 0.15 * expected) << "ratio " << light / expected;
            if (large()) std::printf("caustic light, direct: %.4f (closed form %.4f)\n", light, expected);
            continue;
        }
        double base = first.mean - dark.mean;
        double tol = 4 * std::hypot(first.sigma, m.sigma) + 0.08 * base;
        if (large())
            std::printf("caustic light, %s: %.4f (ratio %.3f)\n", placementNames[p], light, light / base);
        EXPECT_NEAR(light, base, tol) << "ratio " << light / base;
    }
}

// ---- The tables of lights and backgrounds (gi_table.h): each cell is a scene rendered by one GI
// road in two draws; each region of its pictures is held against the same region of path tracing
// of the same world, through the ratio of their means. A road's settings come before the
// surfaces, as a user writes them, and every road and reference renders with the same image
// sampler.

// The roads. Fixed sample counts everywhere: a loaded machine takes longer over the same samples.
// The biases: measured on the closed box (the kinds table's), the cached gather within 0.5 % of
// path tracing below the lamp and its smaller regions within 2.7 % (the cache interpolates
// between a few records of these small pictures), the photon map shown directly 0.7-2 % and, on
// a curve, its density estimate a few percent under. The noise of each road's cells: over the
// lamps' and the skies' tables, the largest of the regions' medians (each region's ratios of
// the two draws, at the region's size), so that no region's cells are held tighter than their
// draws show.
GiRoad const tableRoads[] = {
    {"0", 0, "", 0.0, 0.01, 0.0012},
    {"21001", 21001, "pm globalBuild 100000;\npm causticsBuild 20000;\nfg rays 64;\n", 0.02, 0.02, 0.0045},
    {"10000", 10000, "pm globalBuild 400000;\n", 0.015, 0.02, 0.0068, false, 0.08},
    // The path engine's brightness comes from its start-up paths, its picture from its mutations.
    {"metropolis", 0, "sett renderMode mlt 8000 1024;\nsett recurse 12;\n", 0.005, 0.035, 0.0203, false},
};
// Path tracing, the reference: many paths for each pixel sample.
GiRoad const referenceRoad{"30100", 30100, "fg rays 256;\n", 0, 0, 0.0034};

std::string surfaces(GiRoad const& road, std::string const& extra = "") {
    std::string model = road.model ? "diffuse white, " + std::to_string(road.model) : "shaded white";
    std::string redModel = road.model ? "diffuse red, " + std::to_string(road.model) : "shaded red";
    std::string blackModel = road.model ? "diffuse black, " + std::to_string(road.model) : "shaded black";
    return "texture white color (0.75, 0.75, 0.75);\ntexture red color (0.75, 0.1, 0.1);\ntexture black "
           "color (0, "
           "0, 0);\nsurface wall " +
           model + ";\nsurface obj " + redModel + ";\nsurface dark " + blackModel +
           ";\nblend opaque total;\n" + extra;
}

// The road's settings, then the surfaces, then the world, as a user writes a scene.
std::string withRoad(GiRoad const& road, std::string const& world, std::string const& extraSurfaces = "") {
    return tableSampler + road.lines + surfaces(road, extraSurfaces) + world;
}

// ---- Lights where they are placed. The closed box with its red ball (boxScene's), lit by one
// lamp under the ceiling, 1 x 1 where it has an area, facing down: a point light (a point-like
// lamp with its fall-off, which an instance may hold), a rectangle light, a shape lamp (a quad
// that emits as a surface, `shapeSurfaced`), an emitting mesh quad. The mesh quad is double-sided
// and black behind, as the shape lamp's quad is: a single-sided one is black to the light the
// walls bounce up at its front, yet lets the rays that meet its back pass, so path tracing (which
// follows rays from the eye) and the photons (which follow the light) see two different scenes,
// and the photon roads read 1.5 to 2.6 % under path tracing there. Each placed directly, or
// built about the origin at 1 / s of its size and placed through an instance at scale s (0.5, 1,
// 2) with its lights: in the world it is the same lamp.
enum LampKind { pointLamp, rectangleLamp, shapeLamp, meshLamp };
char const* const lampNames[] = {"point", "rectangle", "shape lamp", "emitting mesh"};
struct LampPlacement {
    const char* name;
    double scale; // 0: placed directly
};
LampPlacement const lampPlacements[] = {{"direct", 0}, {"inst x0.5", 0.5}, {"inst x1", 1}, {"inst x2", 2}};
V const lampAt{0, 3.5, -0.5};

// The lamp about c, of side a (the point light's strength does not depend on a).
std::string lamp(LampKind kind, V c, double a) {
    double h = a / 2;
    switch (kind) {
    case pointLamp:
        return "lightAdd fadePoint " + vt(c) + ", (12, 12, 12);\n";
    case rectangleLamp:
        return "lightAdd rectangle " + vt(c) + " @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (" + num(a) +
               ", " + num(a) + "), (16, 16, 16);\n";
    case shapeLamp:
        return "texture lampTex color (16, 16, 16);\nsurface glow light lampTex;\nshape lamp rectangle " +
               vt(V{c.x - h, c.y, c.z - h}) + ", (0, 0, " + num(a) + "), (" + num(a) +
               ", 0, 0);\nlightAdd shapeSurfaced {lamp}, {glow}, {opaque};\n";
    case meshLamp: {
        auto p = [&](double dx, double dz) { return num(c.x + dx) + "," + num(c.y) + "," + num(c.z + dz); };
        return "vertexMap lampPts, 3;\nvertexData lampPts, 0, {" + p(-h, -h) + ", " + p(h, -h) + ", " +
               p(h, h) + ", " + p(-h, h) +
               "};\nmesh lampMesh;\nmeshOp lampMesh, points, lampPts;\nmeshAddPoly lampMesh, 0, {0, 1, 2, "
               "3};\n"
               "material glowMat;\nmaterialSet glowMat color (1, 1, 1);\nmaterialSet glowMat diffuse 0;\n"
               "materialSet glowMat light 16;\nmaterialSet glowMat backSideFlags 0x20002;\n"
               "meshOp lampMesh, tag, 0, material, glowMat;\n"
               "group attachSet mesh lampMesh;\n";
    }
    }
    return "";
}

Size const tableSize{32, 24};

std::string boxCamera() {
    return "camera perspective (" + std::to_string(tableSize.w) + ", " + std::to_string(tableSize.h) + "), " +
           num(tableSize.focal()) + ", " + vt(eye) + " @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
}

std::string lampScene(LampKind kind, LampPlacement const& place, GiRoad const& road) {
    std::string m = surfaces(road);
    std::string text = "objectAdd sphere " + vt(C) + ", " + num(R) + ", obj, opaque;\n" + closedBoxWalls;
    if (place.scale == 0) {
        // A mesh needs a group of its own: an object set cannot join the scene's default group.
        text += kind == meshLamp ? "group select 'lamp';\n" + m + lamp(kind, lampAt, 1) + "group select;\n"
                                 : lamp(kind, lampAt, 1);
    } else {
        text += "group selectInstance 'lamp';\n" + m + lamp(kind, V{0, 0, 0}, 1 / place.scale) +
                "group select;\ninstanceAdd 'lamp', " + vt(lampAt) + " @ <0, 0, 0> * " + num(place.scale) +
                ", light;\n";
    }
    return withRoad(road, text + boxCamera());
}

std::vector<TableRegion> const lampRegions = {
    // The ceiling left of the lamp: bounced light only (the lamp itself, which the path engine
    // shows and the ray tracer does not, stays outside).
    {"ceiling", {0.15, 0.0, 0.4, 0.17}, false},
    {"left wall", {0.0, 0.25, 0.2, 0.75}, false},
    {"back wall", {0.3, 0.28, 0.7, 0.5}, false},
    {"floor", {0.05, 0.8, 0.35, 1.0}, false},
    // The ball's upper front, facing the lamp.
    {"ball", {0.42, 0.56, 0.58, 0.7}, false, true},
    // Most of the box below the lamp: a region of hundreds of pixels, whose mean is quiet.
    {"box below lamp", {0.0, 0.3, 1.0, 1.0}, false},
};

// ---- Backgrounds and what receives their light. An open scene: a 6 x 6 floor square (photons
// from the background land on it) and, per receiver, a ball; lit only by an even background of
// radiance 0.5 made a light, alone or with the same node as the scene's background (before or
// after the light), or by a physical sky written as a user writes it.
struct Sky {
    const char* name;
    std::string lines;
    std::string reference; // the same sky written the way that counts it once
};
std::string const glowNode = "shaderNode glow = background, color, (0.5, 0.5, 0.5);\n";
std::string const glowLight = glowNode + "lightAdd background glow;\n";
std::string const physicalSky =
    "shOb sky physky2 (-0.78, -0.5, -0.38), 3, 1.2, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
    "shaderNode n = background, phySky, sky;\n";
// The background light alone is the scene's background as well: a scene that also names the
// light's node as its background shows the same world. The physical sky as the README writes it
// (its node the light, then the same node named as the background), against the sky given as the
// background first.
Sky const skies[] = {
    {"light", glowLight, glowLight},
    {"light, background", glowLight + "background shader glow;\n", glowLight},
    {"background, light", glowNode + "background shader glow;\nlightAdd background glow;\n", glowLight},
    {"physical sky", physicalSky + "lightAdd background n;\nbackground shader n;\n",
     physicalSky + "background phySky sky;\nlightAdd background n;\n"},
};

// What receives the light: a white ball resting on a white floor; the same ball on a glossy
// floor that also asks the lights through its lobe; a glass ball above a white floor, with a
// caustics map; the white ball on a floor square placed through an instance at scale 2.
enum Receiver { diffuseReceiver, glossyReceiver, glassReceiver, instancedFloor };
char const* const receiverNames[] = {"diffuse", "glossy", "glass", "instanced floor"};

// A camera in the x = 0 plane looking from eye at target.
struct View {
    V eye, target;
    Size size;
    // Its forward and downward axes.
    std::pair<V, V> axes() const {
        double dy = target.y - eye.y, dz = target.z - eye.z, l = std::sqrt(dy * dy + dz * dz);
        return {V{0, dy / l, dz / l}, V{0, dz / l, -dy / l}};
    }
    std::string camera() const {
        auto [f, down] = axes();
        return "camera perspective (" + std::to_string(size.w) + ", " + std::to_string(size.h) + "), " +
               num(size.focal()) + ", " + vt(eye) + " @ axes((1, 0, 0), " + vt(down) + ", " + vt(f) + ");\n";
    }
    // Where a point lands on the picture, in fractions of its width and height.
    std::pair<double, double> at(V p) const {
        auto [f, down] = axes();
        V d{p.x - eye.x, p.y - eye.y, p.z - eye.z};
        double depth = d.x * f.x + d.y * f.y + d.z * f.z;
        double v = d.x * down.x + d.y * down.y + d.z * down.z;
        return {0.5 + size.focal() * d.x / depth / size.w, 0.5 + size.focal() * v / depth / size.h};
    }
    // The picture's rectangle inside where a rectangle of the floor lands.
    Area floor(double x0, double z0, double x1, double z1) const {
        auto a = at(V{x0, 0, z0}), b = at(V{x1, 0, z1}), c = at(V{x0, 0, z1}), d = at(V{x1, 0, z0});
        return {std::max(a.first, c.first), std::max(a.second, d.second), std::min(b.first, d.first),
                std::min(b.second, c.second)};
    }
    // The picture's rectangle of half size (hw, hh), in fractions of the picture, about where p
    // lands.
    Area around(V p, double hw, double hh) const {
        auto a = at(p);
        return {a.first - hw, a.second - hh, a.first + hw, a.second + hh};
    }
};

View const skyView{{0, 2.4, 3.4}, {0, 0.2, 0}, {48, 36}};

// The sky scene; a black floor (what the path engine shows of a surface it does not render) in
// place of the glossy one when blackFloor.
std::string skyScene(std::string const& sky, Receiver receiver, GiRoad const& road, bool blackFloor = false) {
    std::string m = surfaces(road, "surface shiny qStatDReflect 1, 16;\nsurface glass glass2 1.5;\n");
    std::string floorSurface = receiver == glossyReceiver ? (blackFloor ? "dark" : "shiny") : "wall";
    std::string floor =
        "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, " + floorSurface + ", opaque;\n";
    std::string text = sky;
    if (receiver == instancedFloor)
        text += "group selectInstance 'floorPiece';\n" + m +
                "objectAdd rectangle (-1.5, 0, -1.5), (3, 0, 0), (0, 0, 3), 0, wall, opaque;\n"
                "group select;\ninstanceAdd 'floorPiece', (0, 0, 0) @ <0, 0, 0> * 2;\n";
    else
        text += floor;
    text += receiver == glassReceiver ? "objectAdd sphere (0, 0.9, 0), 0.5, glass, opaque;\n"
                                      : "objectAdd sphere (0, 0.5, 0), 0.5, wall, opaque;\n";
    return withRoad(road, text + skyView.camera(),
                    "surface shiny qStatDReflect 1, 16;\nsurface glass glass2 1.5;\n");
}

std::vector<TableRegion> skyRegions(Receiver receiver) {
    std::vector<TableRegion> r = {
        // Far from the ball the floor sees the whole sky but a sliver; a glass ball still sends it
        // the sky it reflects and refracts (path tracing showed 2 % more there than model 0).
        {"open floor", skyView.floor(-2.6, -0.8, -1.3, 1.2), receiver != glassReceiver},
        // The whole picture: the sky seen directly, the floor and the ball together, where light
        // moved from one place to another still shows as too much or too little.
        {"whole picture", {0, 0, 1, 1}, false},
    };
    if (receiver == glassReceiver) {
        // The floor in front of the glass ball and under it: its shadow and caustic.
        r.push_back({"floor round glass", skyView.floor(-0.7, 0.2, 0.7, 0.9), false});
    } else {
        // The floor in front of the ball.
        r.push_back({"floor before ball", skyView.floor(-0.4, 0.45, 0.4, 0.9), false});
        r.push_back({"ball top", skyView.around(V{0, 0.85, 0.3}, 0.055, 0.05), false, true});
        // The ball's lower front, which sees the floor.
        r.push_back({"ball low", skyView.around(V{0, 0.25, 0.45}, 0.047, 0.035), false, true});
    }
    return r;
}

// What the path engine says of the surfaces it shows black.
std::string const pathlessLine = "**! Metropolis does not render these surfaces";

class GiTables : public testing::Test {
protected:
    TempDir dir{"vornbench_gi_tables"};
};

// The path engine's chains share no samples between two pictures, so every road's placed lamps
// are held against path tracing of the lamp placed directly.
TEST_F(GiTables, EveryLampKindPlacementAndRoadMatchesPathTracing) {
    CellTable t(dir);
    for (int k = 0; k < 4; k++) {
        LampKind kind = static_cast<LampKind>(k);
        std::string ref = t.picture(std::string("lamp ") + lampNames[k] + " reference",
                                    lampScene(kind, lampPlacements[0], referenceRoad));
        std::string direct0 = t.picture(std::string("lamp ") + lampNames[k] + " direct 0",
                                        lampScene(kind, lampPlacements[0], tableRoads[0]));
        for (LampPlacement const& place : lampPlacements)
            for (GiRoad const& road : tableRoads) {
                bool model0 = road.name == "0";
                // Without bounced light (model 0) the box is not what path tracing shows: model 0
                // holds the placed lamps against its picture of the lamp placed directly.
                if (model0 && place.scale == 0) continue;
                std::string scene = std::string(lampNames[k]) + ", " + place.name;
                t.cell("lamps | " + scene + " | " + road.name, lampScene(kind, place, road),
                       model0 ? direct0 : ref, &lampRegions, road);
            }
    }
    t.run();
}

// Every sky and receiver under every road against path tracing of the same scene; model 0 where
// only the sky reaches.
TEST_F(GiTables, EverySkyReceiverAndRoadMatchesPathTracing) {
    CellTable t(dir);
    static std::vector<TableRegion> regions[4];
    for (int r = 0; r < 4; r++)
        regions[r] = skyRegions(static_cast<Receiver>(r));
    // Under an open sky most photons leave the scene: only a seventh to a quarter of those emitted
    // land on the floor's front or the ball. At 100000 the automatic search radius is 0.23 to
    // 0.29, half the ball's radius, and the density estimate's bias on a curve shows: the disc
    // distance weighs a photon's height over the tangent plane three times, so the photons where
    // the ball bends away fall out of the disc while the estimate still divides by the flat
    // disc's area (the ball's top showed 0.72 to 0.87 of path tracing); sixteen times the photons
    // quarter the radius and leave 0.98 to 0.97, within the road's bias.
    // The cached gather reads the same photons, through the floor the ball's lower front gathers.
    // At that radius the estimate spreads the dark round the ball's contact over the floor just
    // before it; under the physical sky (its 100000 photons leave 15000 in the scene, the even
    // sky's 24000: the radius 0.29, not 0.23) the ball's lower front read 0.96 of path tracing
    // over sixteen draws and the floor beside the contact 0.92 to 0.94, over a floor placed
    // directly or through an instance alike (the same cache gathering path-traced light read
    // 1.00). Four times the photons halve the radius and leave 0.99 to 1.00; sixteen times leave
    // the floor before the ball at the cached gather's own excess, 1.03, too near the tolerance.
    std::vector<GiRoad> roads(std::begin(tableRoads), std::end(tableRoads));
    roads[1].lines = "pm globalBuild 400000;\npm causticsBuild 20000;\nfg rays 64;\n";
    roads[2].lines = "pm globalBuild 1600000;\n";
    // And most of the path engine's mutations leave the scene: it takes more of them.
    roads[3].lines = "sett renderMode mlt 8000 2048;\nsett recurse 12;\n";
    for (Sky const& sky : skies)
        for (int r = 0; r < 4; r++) {
            Receiver receiver = static_cast<Receiver>(r);
            std::string scene = std::string(sky.name) + ", " + receiverNames[r];
            std::string ref =
                t.picture("sky " + std::string(receiverNames[r]) + " " + sky.reference + " reference",
                          skyScene(sky.reference, receiver, referenceRoad));
            std::vector<GiRoad> cellRoads = roads;
            if (sky.lines != sky.reference) {
                // The same sky written another way: path tracing within its own noise.
                GiRoad same = referenceRoad;
                same.floor = 0.01;
                cellRoads.push_back(same);
            }
            for (GiRoad const& road : cellRoads) {
                std::string label = "skies | " + scene + " | " + road.name;
                // Model 0 holds only what the sky lights directly: nothing, beside a glass ball.
                if (road.name == "0" && receiver == glassReceiver) continue;
                if (road.name == "metropolis" && receiver == glossyReceiver) {
                    // The path engine does not render the glossy floor: it shows it black and says
                    // so. The cell holds against path tracing of the ball over a black floor.
                    std::string black = t.picture("sky black floor " + sky.reference + " reference",
                                                  skyScene(sky.reference, receiver, referenceRoad, true));
                    t.cell(label, skyScene(sky.lines, receiver, road), black, &regions[r], road,
                           {pathlessLine});
                    continue;
                }
                CellOptions options;
                options.directOnlyRegions = road.name == "0";
                t.cell(label, skyScene(sky.lines, receiver, road), ref, &regions[r], road, options);
            }
        }
    t.run();
}

// ---- A contact shadow: a white ball resting on a white floor under a sky light (a gradient sky
// node as the background and as its light), seen low and close; the floor just beside the ball,
// where the ball hides much of the sky, against path tracing.
View const contactView{{0, 0.9, 1.6}, {0, 0.1, 0.3}, {48, 36}};
std::string const gradientSky = "shaderNode sky = background, sky, (0, 1, 0), (0.1, 0.1, 0.1), (2, 2, 2), "
                                "(0, 0, 0);\nbackground shader sky;\nlightAdd background sky;\n";

// The contact scenes: the product shot on its 6 x 6 floor; the same with a small ball far away,
// which makes the scene a hundred times larger (what depends on the scene's size must not move
// the contact); the ball on an unbounded floor (`objectAdd wall`, as the README's scenes write
// the floor).
struct ContactScene {
    const char* name;
    std::string floor, extra;
    bool unbounded;
};
ContactScene const contactScenes[] = {
    {"ball on floor", "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, wall, opaque;\n", "", false},
    {"ball on floor, far ball", "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, wall, opaque;\n",
     "objectAdd sphere (100, 0.1, 0), 0.1, wall, opaque;\n", false},
    {"ball on wall floor", "objectAdd wall (0, 0, 0), (0, 1, 0), wall, opaque;\n", "", true},
};

std::string contactScene(GiRoad const& road, ContactScene const& scene) {
    return withRoad(road, gradientSky + scene.floor + "objectAdd sphere (0, 0.5, 0), 0.5, wall, opaque;\n" +
                              scene.extra + contactView.camera());
}

std::vector<TableRegion> const contactRegions = {
    {"open floor", contactView.floor(-1.0, 0.4, -0.6, 0.9), true},
    {"floor at contact", contactView.floor(-0.35, 0.2, 0.35, 0.45), false},
};

// The sky's photons go only to shapes of finite size, and the program says so when the scene holds
// an unbounded one: the wall floor receives none, and the gathers at the contact miss the light
// the floor would bounce onto the ball's underside. Its photon roads hold the floor that the sky
// lights directly against path tracing, and must say so.
std::string const unboundedLine = "**! The background light sends its photons only to shapes of finite size";

TEST_F(GiTables, AContactShadowUnderASkyMatchesPathTracing) {
    CellTable t(dir);
    // The gathers from the floor at the contact meet the ball's underside, whose precomputed light
    // is a density estimate over a disc that the curve takes photons out of (see the skies' photon
    // count): at 40000 photons (a radius of 0.225) the floor there showed 0.92 of path tracing, at
    // 160000 (0.113) 0.997.
    GiRoad const noCache{"20001", 20001, "pm globalBuild 160000;\nfg rays 64;\n", 0.02, 0.02, 0.0045};
    GiRoad const cached{"21001", 21001, "pm globalBuild 160000;\npm causticsBuild 20000;\nfg rays 64;\n",
                        0.02,    0.02,  0.0045};
    for (ContactScene const& scene : contactScenes) {
        std::string ref = t.picture(std::string("contact ") + scene.name + " reference",
                                    contactScene(referenceRoad, scene));
        for (GiRoad const& road : {cached, noCache, tableRoads[3]}) {
            bool photons = road.name != "metropolis";
            CellOptions options;
            if (scene.unbounded && photons) {
                options.line = unboundedLine;
                options.directOnlyRegions = true;
            }
            t.cell(std::string("contact | ") + scene.name + " | " + road.name, contactScene(road, scene), ref,
                   &contactRegions, road, options);
        }
    }
    t.run();
}

// ---- A glossy floor that also asks the lights (its direct flag) in the closed box under the
// rectangle lamp, the diffuse walls gathering with and without a caustics map, against path
// tracing: the lamp's light that the floor reflects must come once, whether caustic photons or
// the gathers that meet the floor carry it.
std::string glossyBox(GiRoad const& road) {
    std::string text = lampScene(rectangleLamp, lampPlacements[0], road);
    std::string floor = "objectAdd wall (0, 0, 0), (0, 1, 0), wall, opaque;\n";
    size_t at = text.find(floor);
    if (at != std::string::npos)
        text.replace(
            at, floor.size(),
            "surface shiny qStatDReflect 1, 16;\nobjectAdd wall (0, 0, 0), (0, 1, 0), shiny, opaque;\n");
    return text;
}

TEST_F(GiTables, AGlossyFloorThatAsksTheLightsCountsTheLampOnce) {
    CellTable t(dir);
    std::string ref = t.picture("glossy reference", glossyBox(referenceRoad));
    GiRoad const noCaustics{"21000", 21000, "pm globalBuild 100000;\nfg rays 64;\n", 0.02, 0.02, 0.0058};
    for (GiRoad const& road : {tableRoads[1], noCaustics})
        t.cell(std::string("glossy | glossy floor in the box | ") + road.name, glossyBox(road), ref,
               &lampRegions, road);
    t.run();
}

// A lamp and a sky light together: the white ball on the floor under a dim even sky and a 1 x 1
// lamp above it, against path tracing. Each light alone is in the tables above; together the path
// engine must still share its picture's brightness between them as path tracing does.
std::string const dimSkyAndLamp =
    "shaderNode glow = background, color, (0.1, 0.1, 0.1);\nlightAdd background glow;\n"
    "lightAdd rectangle (0, 2, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), "
    "(4, 4, 4);\n";

// A floor of model 21000 (no caustics map of its own) under a glass ball, under a sky light; a
// small ball of model 21001 in a corner makes the scene build a caustics map. The floor's gathers
// must see the sky through the glass as the floor without any caustics map does: whether a gather
// leaves out what a caustics map holds is the gathering surface's own affair.
std::string besideCausticsScene(GiRoad const& road) {
    std::string corner =
        road.model == 21000
            ? "surface corner diffuse white, 21001;\n"
            : "surface corner " +
                  std::string(road.model ? "diffuse white, " + std::to_string(road.model) : "shaded white") +
                  ";\n";
    return withRoad(road,
                    glowLight +
                        "objectAdd rectangle (-3, 0, -3), (6, 0, 0), (0, 0, 6), 0, wall, opaque;\n"
                        "objectAdd sphere (0, 0.9, 0), 0.5, glass, opaque;\n"
                        "objectAdd sphere (-2.7, 0.2, -2.7), 0.2, corner, opaque;\n" +
                        skyView.camera(),
                    "surface glass glass2 1.5;\n" + corner);
}

} // namespace

TEST_F(GiTables, ALampAndASkyTogetherMatchPathTracing) {
    CellTable t(dir);
    static std::vector<TableRegion> const regions = skyRegions(diffuseReceiver);
    std::string ref =
        t.picture("lamp and sky reference", skyScene(dimSkyAndLamp, diffuseReceiver, referenceRoad));
    GiRoad metropolis = tableRoads[3];
    metropolis.lines = "sett renderMode mlt 8000 2048;\nsett recurse 12;\n";
    for (GiRoad const& road : {tableRoads[1], metropolis})
        t.cell(std::string("lamp and sky | diffuse | ") + road.name,
               skyScene(dimSkyAndLamp, diffuseReceiver, road), ref, &regions, road);
    t.run();
}

TEST_F(GiTables, AReceiverWithoutCausticsBesideACausticsMapMatchesPathTracing) {
    CellTable t(dir);
    static std::vector<TableRegion> const regions = skyRegions(glassReceiver);
    std::string ref = t.picture("beside caustics reference", besideCausticsScene(referenceRoad));
    GiRoad const road{"21000", 21000, "pm globalBuild 200000;\npm causticsBuild 40000;\nfg rays 64;\n",
                      0.02,    0.02,  0.0058};
    t.cell("beside caustics | glass, 21000 floor | 21000", besideCausticsScene(road), ref, &regions, road);
    t.run();
}
