// Instances and clip maps rendered by the built vornbench: an instance of a group must show the
// picture that the same shapes give when added with the placement already applied, nested
// instances compose their placements down to the nesting limit, and a clip map cuts holes where
// its texture is bright, also into an instance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

struct V {
    double x, y, z;
};
V operator+(V a, V b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V operator*(V a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}

// A placement: position P and rows A[i] scaled by S[i]; a point x of the group's space lands
// at x.x S0 A0 + x.y S1 A1 + x.z S2 A2 + P.
struct Placement {
    V P;
    V A[3];
    V S;
    V apply(V x) const { return A[0] * (x.x * S.x) + A[1] * (x.y * S.y) + A[2] * (x.z * S.z) + P; }
};

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}
std::string vecText(V v) {
    return "(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ")";
}
// The placement as a script coordinate system: position @ axes(scaled rows).
std::string coordText(Placement const& p) {
    return vecText(p.P) + " @ axes(" + vecText(p.A[0] * p.S.x) + ", " + vecText(p.A[1] * p.S.y) + ", " +
           vecText(p.A[2] * p.S.z) + ")";
}

// Turned 30 degrees about z, then 20 degrees about x.
Placement tilted(V position, V scale) {
    double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6), c2 = std::cos(M_PI / 9), s2 = std::sin(M_PI / 9);
    V r[3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    Placement p{position, {}, scale};
    for (int i = 0; i < 3; ++i)
        p.A[i] = V{r[i].x, r[i].y * c2 - r[i].z * s2, r[i].y * s2 + r[i].z * c2};
    return p;
}

constexpr int W = 96, H = 72;
// Looking down -z from (0, 0, 12), focal length 80 pixels; grid sampling, so that two renders of
// the same geometry meet the same rays.
const char* const viewLines =
    "camera perspective (96, 72), 80, (0, 0, 12) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
    "sett imageSampler uniform 2;\n";

Pixel project(V p) {
    double z = 12 - p.z;
    return {static_cast<int>(std::floor(W / 2.0 + 80 * p.x / z)),
            static_cast<int>(std::floor(H / 2.0 - 80 * p.y / z))};
}

// The materials a group's shapes use (symbols belong to the group they are made in).
const char* const materials = "texture red color (0.8, 0.1, 0.1); texture white color (0.8, 0.8, 0.8);\n"
                              "surface matte shaded red; surface plain shaded white; blend opaque total;\n";
// The back wall and a point light whose shadows of the shapes fall on the wall.
const char* const stage = "objectAdd wall (0, 0, -4), (0, 0, 1), plain, opaque;\n"
                          "lightAdd fadePoint (3, 4, 9), (2000, 2000, 2000);\n";

// The shapes of the piece in its own space: a unit sphere and a triangle beside it.
const V corners[3] = {{1.2, -1, 0}, {2.5, -1, 0.3}, {1.8, 1.2, -0.4}};
std::string pieceShapes() {
    return "objectAdd sphere (0, 0, 0), 1, matte, opaque;\nobjectAdd triangle " + vecText(corners[0]) + ", " +
           vecText(corners[1]) + ", " + vecText(corners[2]) + ", plain, opaque;\n";
}
// The same shapes with the placement applied: the sphere becomes the ellipsoid of the placement.
std::string placedShapes(Placement const& p) {
    return "objectAdd ellipsoid " + coordText(p) + ", matte, opaque;\nobjectAdd triangle " +
           vecText(p.apply(corners[0])) + ", " + vecText(p.apply(corners[1])) + ", " +
           vecText(p.apply(corners[2])) + ", plain, opaque;\n";
}

class InstanceImages : public testing::Test {
protected:
    Image render(std::string const& text, const char* name) {
        Image picture;
        EXPECT_TRUE(dir.ok());
        std::string script = dir.path() + "/" + name + ".vs";
        std::ofstream(script) << text << viewLines << "sett outputTo \"" << name << ".png\";\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        EXPECT_TRUE(loadPng(dir.path() + "/" + name + ".png", picture)) << name;
        return picture;
    }

    // The two pictures agree pixel by pixel; only pixels on a silhouette, where the two
    // computations may fall on either side, may differ by more than a shade.
    static void expectSamePicture(Image const& a, Image const& b) {
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        int off = 0;
        double worst = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    double d = std::fabs(a.channel(x, y, c) - b.channel(x, y, c));
                    worst = std::fmax(worst, d);
                    if (d > 2.5 / 255) {
                        ++off;
                        break;
                    }
                }
        EXPECT_LE(off, a.width * a.height / 200) << "pixels that differ; largest difference " << worst;
    }

    // Renders text with its own camera and output lines; the run's output, picture in *picture.
    ProgramRun renderOwn(std::string const& text, const char* name, Image* picture) {
        std::string script = dir.path() + "/" + name + ".vs";
        std::ofstream(script) << text << "sett outputTo \"" << name << ".png\";\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        if (picture) {
            EXPECT_TRUE(loadPng(dir.path() + "/" + name + ".png", *picture)) << name;
        }
        return run;
    }

    TempDir dir{"vornbench_instances"};
};

// The piece turned, stretched unevenly and moved, once as an instance and once added with the
// placement applied: the pictures match, shadows on the wall included. The piece shows where
// the placement puts it (its sphere's centre is red and lit, the wall beside it is white).
TEST_F(InstanceImages, AnInstanceRendersLikeItsShapesAddedWithThePlacement) {
    Placement p = tilted(V{-1.5, 0.3, 0}, V{1.5, 0.8, 1.2});
    Image instanced =
        render(std::string("group selectInstance 'piece';\n") + materials + pieceShapes() +
                   "group select;\n" + materials + stage + "instanceAdd 'piece', " + coordText(p) + ";\n",
               "instanced");
    Image direct = render(std::string(materials) + stage + placedShapes(p), "direct");
    if (HasFailure()) return;
    expectSamePicture(instanced, direct);

    Rgb centre = instanced.at(project(p.apply(V{0, 0, 1})));
    EXPECT_GT(centre.r, 0.2) << "the sphere's front faces the light";
    EXPECT_GT(centre.r, 2 * centre.g) << "and is red";
    Rgb wall = instanced.at(project(V{-4.5, 3, -4}));
    EXPECT_GT(wall.g, 0.1);
    EXPECT_NEAR(wall.r, wall.g, 0.03) << "the wall is white";
}

// An instance of a group that holds an instance of another: the inner placement goes through
// the outer one. With a nesting limit of 2 it renders like the sphere added where both
// placements put it; with the default limit of 1 the inner instance is not reached at all.
TEST_F(InstanceImages, NestedInstancesComposeTheirPlacementsUpToTheNestingLimit) {
    Placement inner = tilted(V{1, 0.5, 0}, V{0.5, 0.5, 0.5});
    Placement outer = tilted(V{-1, -0.5, 0}, V{2, 2, 2});
    auto nested = [&](const char* limit) {
        return std::string(limit) + "group selectInstance 'ball';\n" + materials +
               "objectAdd sphere (0, 0, 0), 1, matte, opaque;\n"
               "group selectInstance 'holder';\ninstanceAdd 'ball', " +
               coordText(inner) + ";\ngroup select;\n" + materials + stage + "instanceAdd 'holder', " +
               coordText(outer) + ";\n";
    };
    Image deep = render(nested("sett instanceRecurse 2;\n"), "nested");
    Image shallow = render(nested(""), "limited");
    // Both placements at once: rows and scales of the inner turned and scaled by the outer.
    Placement both{outer.apply(inner.P), {}, V{1, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        V r = inner.A[i] * (i == 0 ? inner.S.x : i == 1 ? inner.S.y : inner.S.z);
        both.A[i] =
            outer.A[0] * (r.x * outer.S.x) + outer.A[1] * (r.y * outer.S.y) + outer.A[2] * (r.z * outer.S.z);
    }
    Image direct = render(std::string(materials) + stage + "objectAdd ellipsoid " + coordText(both) +
                              ", matte, opaque;\n",
                          "composed");
    if (HasFailure()) return;
    expectSamePicture(deep, direct);
    Pixel centre = project(both.P + V{0, 0, 0.9});
    Rgb seen = deep.at(centre), missing = shallow.at(centre);
    EXPECT_GT(seen.r, 2 * seen.g) << "the nested sphere shows";
    EXPECT_NEAR(missing.r, missing.g, 0.03) << "past the limit the wall shows through";
}

// A bitmap of one white and one black pixel mapped along x with a period of 4 units: the clip
// map cuts its shape away where the mapped column is white (x mod 4 in (0, 2)) and keeps it
// where it is black. Behind the clipped red rectangle lies a white wall. The same cut applies to
// a clipped instance of a red square, and a point of the square where the texture is dark
// shows the square.
TEST_F(InstanceImages, ClipMapsCutHolesWhereTheTextureIsBright) {
    const std::string stripes =
        "bitmap img, floatRgba, (2, 1); bitmapOp img, clear, (0, 0, 0); bitmapOp img, plot, (0, 0), (1, 1, "
        "1);\n"
        "mapping m rect (0.25, 0, 0), (0, 1, 0), (0, 0, 0);\ntexture cut bitmap m, img;\n";
    // The wall behind shows its own white, lit or not.
    const std::string backdrop =
        "surface backdrop color white; objectAdd wall (0, 0, -4), (0, 0, 1), backdrop, opaque;\n"
        "lightAdd fadePoint (3, 4, 9), (2000, 2000, 2000);\n";
    // Rectangles face the side their second edge turns toward the first: +z here.
    Image plain = render(std::string(materials) + stripes + backdrop +
                             "shape front rectangle (-6, 0, 0), (0, 5, 0), (12, 0, 0);\n"
                             "objectAdd clipMap front, cut, matte, opaque;\n",
                         "clipped");
    Image instance = render(std::string("group selectInstance 'square';\n") + materials +
                                "objectAdd rectangle (-6, -5, 0), (0, 5, 0), (12, 0, 0), 0, matte, opaque;\n"
                                "group select;\n" +
                                materials + stripes + backdrop +
                                "instanceAdd 'square', (0, 0, 0) @ <0, 0, 0>, clipMap cut;\n",
                            "clippedInstance");
    if (HasFailure()) return;
    for (double x : {-5.0, -3.0, -1.0, 1.0, 3.0, 5.0}) {
        // frac(x / 4) is 0.75 (kept) for x = -5, -1, 3 and 0.25 (cut) for x = -3, 1, 5.
        bool kept = std::fabs(std::fmod(x + 8.0, 4.0) - 3.0) < 1e-9;
        Rgb top = plain.at(project(V{x, 2.5, 0})), bottom = instance.at(project(V{x, -2.5, 0}));
        for (Rgb c : {top, bottom}) {
            if (kept)
                EXPECT_GT(c.r, 2 * c.g + 0.05) << "x = " << x << ": the red shape is kept";
            else {
                EXPECT_GT(c.g, 0.7) << "x = " << x << ": the white wall shows through the hole";
                EXPECT_NEAR(c.r, c.g, 0.03) << "x = " << x;
            }
        }
    }
}

// A clipped instance inside an instance group cuts its holes where it was placed: the stripes of
// the test above on the square, clipped in a group that is itself placed one unit up, render as
// the clipped square placed there directly. (Its clip map once ran the square's normal on hit
// data that held the outer placement, which led back to the clip map without end.)
TEST_F(InstanceImages, AClippedInstanceInsideAnInstanceCutsItsHoles) {
    const std::string stripes =
        "bitmap img, floatRgba, (2, 1); bitmapOp img, clear, (0, 0, 0); bitmapOp img, plot, (0, 0), (1, 1, "
        "1);\n"
        "mapping m rect (0.25, 0, 0), (0, 1, 0), (0, 0, 0);\ntexture cut bitmap m, img;\n";
    const std::string square = "group selectInstance 'square';\n" + std::string(materials) +
                               "objectAdd rectangle (-6, -5, 0), (0, 5, 0), (12, 0, 0), 0, matte, opaque;\n";
    const std::string backdrop = "group select;\n" + std::string(materials) +
                                 "surface backdrop color white; objectAdd wall (0, 0, -4), "
                                 "(0, 0, 1), backdrop, opaque;\n"
                                 "lightAdd fadePoint (3, 4, 9), (2000, 2000, 2000);\n";
    Image nested = render("sett instanceRecurse 2;\n" + square + "group selectInstance 'holder';\n" +
                              stripes + "instanceAdd 'square', (0, 0, 0) @ <0, 0, 0>, clipMap cut;\n" +
                              backdrop + "instanceAdd 'holder', (0, 1, 0) @ <0, 0, 0>;\n",
                          "nestedClip");
    Image direct =
        render(square + backdrop + stripes + "instanceAdd 'square', (0, 1, 0) @ <0, 0, 0>, clipMap cut;\n",
               "placedClip");
    if (HasFailure()) return;
    expectSamePicture(nested, direct);
    for (double x : {-5.0, -3.0, -1.0, 1.0, 3.0, 5.0}) {
        bool kept = std::fabs(std::fmod(x + 8.0, 4.0) - 3.0) < 1e-9;
        Rgb c = nested.at(project(V{x, -1.5, 0}));
        if (kept)
            EXPECT_GT(c.r, 2 * c.g + 0.05) << "x = " << x << ": the red square is kept";
        else
            EXPECT_NEAR(c.r, c.g, 0.03) << "x = " << x << ": the white wall shows through the hole";
    }
}

// Lights of an instanced group light from where the instance places them. Seen from above, a
// white floor at y = 0 lit by one light of each kind that has an extent or a position, inside a
// group placed turned about y, scaled by 1.5 and moved; against the same light added directly
// with the placement applied. The pool of light lies under the placed light (not under its local
// position) and is as bright; the picture of the pool matches within the noise of the light's
// own sampling.
TEST_F(InstanceImages, InstancedLightsLightFromTheirPlacedPosition) {
    const double k = 1.5, c = std::cos(0.5), s = std::sin(0.5);
    Placement place{V{-2, 0.4, 1}, {V{c, 0, -s}, V{0, 1, 0}, V{s, 0, c}}, V{k, k, k}};
    const V local{0.9, 0.3, -0.3};
    V at = place.apply(local);
    auto row = [&](V v) { return place.A[0] * v.x + place.A[1] * v.y + place.A[2] * v.z; };
    // Each kind once in the group's space, once placed by hand (rows turned, sizes scaled).
    auto rect = [&](V p, V r0, double size) {
        return "lightAdd rectangle " + vecText(p) + " @ axes(" + vecText(r0) + ", " + vecText(V{0, 0, 1}) +
               ", (0, -1, 0)), (" + num(size) + ", " + num(size) + "), (30, 30, 30);\n";
    };
    struct Kind {
        const char* name;
        std::string inGroup, placed;
    };
    V r0 = row(V{1, 0, 0});
    const Kind kinds[] = {
        {"rectangle", rect(local, V{1, 0, 0}, 0.4),
         "lightAdd rectangle " + vecText(at) + " @ axes(" + vecText(r0) + ", " + vecText(row(V{0, 0, 1})) +
             ", (0, -1, 0)), (" + num(0.4 * k) + ", " + num(0.4 * k) + "), (30, 30, 30);\n"},
        {"sphere", "lightAdd sphere " + vecText(local) + ", 0.1, (30, 30, 30);\n",
         "lightAdd sphere " + vecText(at) + ", " + num(0.1 * k) + ", (30, 30, 30);\n"},
        {"line", "lightAdd line " + vecText(local) + ", (0.2, 0, 0), (30, 30, 30);\n",
         "lightAdd line " + vecText(at) + ", " + vecText(r0 * (0.2 * k)) + ", (30, 30, 30);\n"},
        {"fadePoint", "lightAdd fadePoint " + vecText(local) + ", (40, 40, 40);\n",
         "lightAdd fadePoint " + vecText(at) + ", (40, 40, 40);\n"},
    };
    const std::string floor =
        std::string(materials) + "objectAdd wall (0, 0, 0), (0, 1, 0), plain, opaque;\n";
    const std::string view =
        "camera perspective (64, 48), 40, (0, 6, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
        "sett imageSampler uniform 2;\n";
    // Floor point (x, 0, z) seen at column 32 + 40 x / 6, row 24 + 40 z / 6.
    auto pixelOf = [](V p) {
        return Pixel{int(std::floor(32 + 40 * p.x / 6)), int(std::floor(24 + 40 * p.z / 6))};
    };
    for (Kind const& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Image instanced, direct;
        ProgramRun run = renderOwn(std::string("group selectInstance 'lamp';\n") + materials + kind.inGroup +
                                       "group select;\n" + floor + "instanceAdd 'lamp', " + coordText(place) +
                                       ", light;\n" + view,
                                   (std::string(kind.name) + "Instanced").c_str(), &instanced);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        renderOwn(floor + kind.placed + view, (std::string(kind.name) + "Direct").c_str(), &direct);
        if (HasFailure()) return;
        Rgb under = instanced.at(pixelOf(V{at.x, 0, at.z}));
        Rgb local0 = instanced.at(pixelOf(V{local.x, 0, local.z}));
        Rgb same = direct.at(pixelOf(V{at.x, 0, at.z}));
        EXPECT_GT(under.g, 0.3) << "the floor under the placed light is lit";
        EXPECT_LT(local0.g, under.g / 4) << "not the floor under its local position";
        EXPECT_NEAR(under.g, same.g, 0.08 * same.g + 0.02) << "as bright as the light placed by hand";
        // Over the whole picture: the same light falls the same way.
        double sumI = 0, sumD = 0, diff = 0;
        for (int y = 0; y < instanced.height; ++y)
            for (int x = 0; x < instanced.width; ++x) {
                sumI += instanced.channel(x, y, 1);
                sumD += direct.channel(x, y, 1);
                diff += std::fabs(instanced.channel(x, y, 1) - direct.channel(x, y, 1));
            }
        EXPECT_NEAR(sumI, sumD, 0.05 * sumD);
        EXPECT_LT(diff, 0.1 * sumD) << "the pools match pixel by pixel";
    }
}

// Lights without power (point, spot, parallel, ambient) would never be drawn through an instance:
// adding one to an instance group is refused with a message, in a root group it is kept.
TEST_F(InstanceImages, LightsWithoutPowerAreRefusedInInstanceGroups) {
    for (const char* light :
         {"lightAdd point (0, 1, 0), (5, 5, 5);", "lightAdd spot (0, 1, 0), (0, -1, 0), (5, 5, 5), 0.5;",
          "lightAdd parallel (0, -1, 0), (1, 1, 1);"}) {
        SCOPED_TRACE(light);
        ProgramRun refused =
            renderOwn(std::string("group selectInstance 'lamp';\n") + light + "\n", "refused", nullptr);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.output.find("!!! Only lights that emit power can light from an instance group"),
                  std::string::npos)
            << refused.output;
        ProgramRun kept = renderOwn(
            std::string(materials) + light +
                "\nobjectAdd wall (0, 0, 0), (0, 1, 0), plain, opaque;\n"
                "camera perspective (16, 16), 10, (0, 6, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n",
            "kept", nullptr);
        EXPECT_EQ(kept.status, 0) << kept.output;
    }
}

// A shape added to an instanced group after a render shows whole in the next render, where the
// instance places it: the instance's bounds follow its group. The second render matches a scene
// that held both shapes from the start.
TEST_F(InstanceImages, AnInstanceFollowsItsGroupEditedAfterARender) {
    Placement p = tilted(V{-1, 0.2, 0}, V{1, 1, 1});
    const std::string start = std::string("group selectInstance 'piece';\n") + materials +
                              "objectAdd sphere (0, 0, 0), 1, matte, opaque;\n";
    const std::string later = "objectAdd sphere (2.2, 0.5, 0), 0.8, matte, opaque;\n";
    const std::string scene = "group select;\n" + std::string(materials) + stage + "instanceAdd 'piece', " +
                              coordText(p) + ";\n" + viewLines;
    Image edited, whole;
    ProgramRun run = renderOwn(start + scene +
                                   "sett outputTo \"before.png\";\nrender;\n"
                                   "group selectInstance 'piece';\n" +
                                   later + "oct invalidate (-20, -20, -20), (20, 20, 20);\n",
                               "edited", &edited);
    EXPECT_EQ(run.status, 0) << run.output;
    renderOwn(start + later + scene, "whole", &whole);
    if (HasFailure()) return;
    expectSamePicture(edited, whole);
    // The added sphere's far side, well outside the first sphere's box.
    Rgb far = edited.at(project(p.apply(V{2.7, 0.5, 0.5})));
    EXPECT_GT(far.r, 2 * far.g + 0.05) << "the added sphere shows whole";
}

// A sphere added to a placed group after a render, the user's way (select the group, add, select
// the default group again, render): the second picture matches a scene that held both spheres
// from the start, and the added sphere shows where the instance places it. Once outside the box
// the group had at the first render (the trees that hold the instance must take the new box),
// once inside it (only the group's own tree changes).
TEST_F(InstanceImages, ASphereAddedToAPlacedGroupAfterARenderShowsInTheNext) {
    Placement p = tilted(V{-1, 0.2, 0}, V{1, 1, 1});
    struct Case {
        const char* name;
        std::string first; // the group's spheres at the first render
        V added;           // the added sphere's centre (radius 0.5)
    } const cases[] = {
        {"outside", "objectAdd sphere (0, 0, 0), 1, matte, opaque;\n", V{2.2, 0.5, 0}},
        {"inside",
         "objectAdd sphere (-1.5, -1, 0), 0.6, matte, opaque;\nobjectAdd sphere (1.5, 1, 0), 0.6, matte, "
         "opaque;\n",
         V{0, 0, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string group = std::string("group selectInstance 'piece';\n") + materials + c.first;
        const std::string later = "objectAdd sphere " + vecText(c.added) + ", 0.5, matte, opaque;\n";
        const std::string scene = "group select;\n" + std::string(materials) + stage +
                                  "instanceAdd 'piece', " + coordText(p) + ";\n" + viewLines;
        Image before, edited, whole;
        ProgramRun run = renderOwn(group + scene +
                                       "sett outputTo \"before.png\";\nrender;\n"
                                       "group selectInstance 'piece';\n" +
                                       later + "group select;\n",
                                   "added", &edited);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        EXPECT_TRUE(loadPng(dir.path() + "/before.png", before));
        renderOwn(group + later + scene, "both", &whole);
        if (!before.width || !edited.width || !whole.width) continue;
        expectSamePicture(edited, whole);
        Pixel front = project(p.apply(c.added + V{0, 0, 0.45}));
        Rgb was = before.at(front), now = edited.at(front);
        EXPECT_NEAR(was.r, was.g, 0.03) << "the first picture shows the wall there";
        EXPECT_GT(now.r, 2 * now.g + 0.05) << "the second shows the added sphere";
    }
}

// Surfaces that gather photons, added to a placed group after a render of a scene that had none:
// the next frame asks for the photons they read. The group first holds a ball with direct light
// only; then the six walls of a room round the ceiling lamp, whose ceiling the lamp does not see,
// are added to it. In the second picture the ceiling and the floor are as bright as in the same
// room rendered once (the ceiling, lit by the walls alone, stayed black when the frame went on
// what the scene used at the first render).
TEST_F(InstanceImages, GatheringSurfacesAddedToAPlacedGroupAfterARenderGetTheirPhotons) {
    const std::string start = "threads 3;\nsett instanceRecurse 2;\npm globalBuild 50000;\nfg rays 64;\n"
                              "group selectInstance 'room';\n"
                              "texture white color (0.75, 0.75, 0.75);\nsurface plain shaded white;\n"
                              "surface gather diffuse white, 21001;\nblend opaque total;\n"
                              "objectAdd sphere (0.7, 0.7, -2.2), 0.7, plain, opaque;\n";
    const std::string walls = "objectAdd wall (0, 0, 0), (0, 1, 0), gather, opaque;\n"
                              "objectAdd wall (0, 4, 0), (0, -1, 0), gather, opaque;\n"
                              "objectAdd wall (0, 0, -4), (0, 0, 1), gather, opaque;\n"
                              "objectAdd wall (0, 0, 6), (0, 0, -1), gather, opaque;\n"
                              "objectAdd wall (-2, 0, 0), (1, 0, 0), gather, opaque;\n"
                              "objectAdd wall (2, 0, 0), (-1, 0, 0), gather, opaque;\n";
    const std::string lamp =
        "lightAdd rectangle (0, 3.99, -2) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (1, 1), (20, 20, 20);\n"
        "camera perspective (64, 48), 57.6, (0, 2, 5.5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "sett imageSampler totalUniform 2;\n";
    // The room placed by the scene, and placed by a group that the scene places (the trees of
    // both placing groups took the room's summary at the first render).
    struct Placing {
        const char* name;
        std::string scene;
    } const placings[] = {
        {"placed", "group select;\n" + lamp + "instanceAdd 'room', (0, 0, 0) @ <0, 0, 0>;\n"},
        {"placed in a placed group", "group selectInstance 'house';\ninstanceAdd "
                                     "'room', (0, 0, 0) @ <0, 0, 0>;\n"
                                     "group select;\n" +
                                         lamp + "instanceAdd 'house', (0, 0, 0) @ <0, 0, 0>;\n"},
    };
    // The mean of rows y0 to y1 over the middle half of the columns.
    auto band = [](Image const& image, int y0, int y1) {
        double sum = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = image.width / 4; x < 3 * image.width / 4; ++x, ++n) {
                Rgb c = image.at({x, y});
                sum += (c.r + c.g + c.b) / 3;
            }
        return sum / n;
    };
    for (Placing const& placing : placings) {
        SCOPED_TRACE(placing.name);
        Image late, once;
        ProgramRun run = renderOwn(start + placing.scene +
                                       "sett outputTo \"first.png\";\nrender;\n"
                                       "group selectInstance 'room';\n" +
                                       walls + "group select;\n",
                                   "lateWalls", &late);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        renderOwn(start + walls + placing.scene, "onceWalls", &once);
        if (!late.width || !once.width) continue;
        double ceilingOnce = band(once, 0, 4), floorOnce = band(once, 44, 48);
        EXPECT_GT(ceilingOnce, 0.1) << "the walls light the ceiling";
        EXPECT_NEAR(band(late, 0, 4), ceilingOnce, 0.2 * ceilingOnce) << run.output;
        EXPECT_NEAR(band(late, 44, 48), floorOnce, 0.15 * floorOnce) << run.output;
    }
}

// A placement that scales an axis to nothing is refused with a message; the instance is not made.
TEST_F(InstanceImages, AnInstanceScaledByZeroIsRefused) {
    for (const char* placement : {"(0, 0, 0) @ <>*(0)", "(0, 0, 0) @ <>*(1, 0, 1)",
                                  "(0, 0, 0) @ axes((1, 0, 0), (0, 0, 0), (0, 0, 1))"}) {
        SCOPED_TRACE(placement);
        Image picture;
        ProgramRun run =
            renderOwn(std::string("group selectInstance 'piece';\n") + materials +
                          "objectAdd sphere (0, 0, 0), 1, matte, opaque;\ngroup select;\n" + materials +
                          stage + viewLines + "instanceAdd 'piece', " + placement + ";\n",
                      "flat", nullptr);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find("!!! Instance scale must be finite and not zero"), std::string::npos)
            << run.output;
    }
}

} // namespace

namespace {

// A closed box of six walls, x and z from -2 to 2, y from 0 to 3, seen from the middle of its
// front wall; every photon stays inside, so what the map stores follows from the light's power.
std::string closedRoom(std::string const& surface) {
    return "texture white color (0.8, 0.8, 0.8);\nsurface w " + surface +
           ";\nblend opaque total;\n"
           "objectAdd wall (0, 0, 0), (0, 1, 0), w, opaque;\nobjectAdd wall (0, 3, 0), (0, -1, 0), w, "
           "opaque;\n"
           "objectAdd wall (-2, 0, 0), (1, 0, 0), w, opaque;\nobjectAdd wall (2, 0, 0), (-1, 0, 0), w, "
           "opaque;\n"
           "objectAdd wall (0, 0, -2), (0, 0, 1), w, opaque;\nobjectAdd wall (0, 0, 2), (0, 0, -1), w, "
           "opaque;\n"
           "camera perspective (32, 24), 16, (0, 1.5, 1.9) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
           "pm globalBuild 20000;\n";
}

// A square light of side a facing down.
std::string ceilingLamp(std::string const& at, double side) {
    return "lightAdd rectangle " + at + " @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0)), (" + num(side) + ", " +
           num(side) + "), (10, 10, 10);\n";
}

// The mean of the picture's left and right halves, 0 to 1.
std::pair<double, double> halves(Image const& image) {
    double left = 0, right = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            Rgb c = image.at({x, y});
            (x < image.width / 2 ? left : right) += (c.r + c.g + c.b) / 3;
        }
    double n = image.width * image.height / 2.0;
    return {left / n, right / n};
}

// The photons the global map stored, from the build's line; 0 when there is none.
unsigned long storedPhotons(std::string const& output) {
    size_t at = output.find("*** Building global KD ");
    unsigned long stored = 0, emitted = 0;
    if (at == std::string::npos ||
        std::sscanf(output.c_str() + at, "*** Building global KD %lu/%lu", &stored, &emitted) != 2)
        return 0;
    return stored;
}

} // namespace

// Photon-map GI of a closed room lit by two square lamps: one added directly, the other half its
// size in a group placed doubled, against both added directly. A photon's power does not depend
// on how its light was placed: the map stores about as many photons, and both halves of the
// room, each nearer one lamp, are as bright, with the final-gathering model and the precomputed
// photon map alike.
TEST_F(InstanceImages, InstancedLightsGivePhotonsTheirDirectlyPlacedPower) {
    const std::string lampGroup =
        "group selectInstance 'lamp';\n" + ceilingLamp("(0, 0, 0)", 0.3) + "group select;\n";
    for (const char* surface : {"diffuse white, 21001", "pmPrecached white"}) {
        SCOPED_TRACE(surface);
        const std::string room = closedRoom(surface) + ceilingLamp("(1, 2.9, 0)", 0.6);
        Image instanced, direct;
        ProgramRun a =
            renderOwn(lampGroup + room + "instanceAdd 'lamp', (-1, 2.9, 0) @ <0, 0, 0>*(2), light;\n",
                      "pmInstanced", &instanced);
        ProgramRun b = renderOwn(room + ceilingLamp("(-1, 2.9, 0)", 0.6), "pmDirect", &direct);
        ASSERT_EQ(a.status, 0) << a.output;
        ASSERT_EQ(b.status, 0) << b.output;
        unsigned long si = storedPhotons(a.output), sd = storedPhotons(b.output);
        ASSERT_GT(sd, 20000u) << b.output;
        EXPECT_NEAR(double(si), double(sd), 0.05 * sd) << a.output;
        auto hi = halves(instanced), hd = halves(direct);
        ASSERT_GT(hd.first, 0.1);
        ASSERT_GT(hd.second, 0.1);
        EXPECT_NEAR(hi.first, hd.first, 0.08 * hd.first);
        EXPECT_NEAR(hi.second, hd.second, 0.08 * hd.second);
    }
}

// A lamp added to an instanced group after the instance was placed lights with the first one:
// seen from above, the floor under each placed lamp is lit as brightly as under the same two
// lamps added directly.
TEST_F(InstanceImages, ALightAddedToAPlacedGroupLightsWithTheOthers) {
    const std::string floor =
        std::string(materials) + "objectAdd wall (0, 0, 0), (0, 1, 0), plain, opaque;\n";
    const std::string view =
        "camera perspective (32, 24), 20, (0, 6, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
        "sett imageSampler uniform 2;\n";
    Image late, direct;
    ProgramRun run = renderOwn("group selectInstance 'lamp';\n" + ceilingLamp("(-1, 0, 0)", 0.4) +
                                   "group select;\n" + floor +
                                   "instanceAdd 'lamp', (0, 2, 0) @ <0, 0, 0>, light;\n"
                                   "group selectInstance 'lamp';\n" +
                                   ceilingLamp("(1, 0, 0)", 0.4) + "group select;\n" + view,
                               "lateLamp", &late);
    EXPECT_EQ(run.status, 0) << run.output;
    renderOwn(floor + ceilingLamp("(-1, 2, 0)", 0.4) + ceilingLamp("(1, 2, 0)", 0.4) + view, "bothLamps",
              &direct);
    if (HasFailure()) return;
    // Floor point (x, 0, z) seen at column 16 + 20 x / 6, row 12 + 20 z / 6.
    for (double x : {-1.0, 1.0}) {
        SCOPED_TRACE(x);
        Pixel under{int(std::floor(16 + 20 * x / 6)), 12};
        Rgb lit = late.at(under), same = direct.at(under);
        EXPECT_GT(same.g, 0.1) << "the floor under the lamp is lit";
        EXPECT_NEAR(lit.g, same.g, 0.08 * same.g + 0.01);
    }
}

// A group whose lights are placed without 'light' lights nothing: the placement says so, naming
// the group; placed with 'light', or a group without lights, says nothing. The help of
// instanceAdd says what 'light' does.
TEST_F(InstanceImages, PlacingLightsWithoutLightIsReported) {
    const std::string warning =
        "**! Lights of group 'lamp' give no light through this instance: end instanceAdd with ', light'";
    struct Case {
        const char* name;
        std::string script;
        bool warned;
    } const cases[] = {
        {"noLight",
         "group selectInstance 'lamp';\n" + ceilingLamp("(0, 0, 0)", 0.4) +
             "group select;\n"
             "instanceAdd 'lamp', (0, 2, 0) @ <0, 0, 0>;\n",
         true},
        {"light",
         "group selectInstance 'lamp';\n" + ceilingLamp("(0, 0, 0)", 0.4) +
             "group select;\n"
             "instanceAdd 'lamp', (0, 2, 0) @ <0, 0, 0>, light;\n",
         false},
        {"dark",
         "group selectInstance 'lamp';\n" + std::string(materials) +
             "objectAdd sphere (0, 0, 0), 1, plain, opaque;\ngroup select;\ninstanceAdd 'lamp', (0, 2, 0) @ "
             "<0, 0, 0>;\n",
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = dir.path() + "/" + c.name + ".vs";
        std::ofstream(script) << c.script;
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find(warning) != std::string::npos, c.warned) << run.output;
    }
    std::string script = dir.path() + "/help.vs";
    std::ofstream(script) << "help instanceAdd;\n";
    ProgramRun help = runVornbench(dir.path(), script);
    EXPECT_NE(help.output.find("'light' (last attribute): the lights of the placed group light the scene"),
              std::string::npos)
        << help.output;
    EXPECT_NE(help.output.find("without it they give no light."), std::string::npos) << help.output;
}

// An animated item places a group's shapes without its lights (there is no form that places
// them): a group with a lamp, placed by an item that moves between two frames, says so in one
// line; a group without lights says nothing.
TEST_F(InstanceImages, AnAnimatedItemPlacingLightsSaysTheyGiveNoLight) {
    const std::string warning =
        "**! Lights of group 'lamp' give no light through animated item 'lampItem': place the group with "
        "instanceAdd ..., light for its light";
    const std::string item = "animOb 'lampItem' typeInstance 'lamp';\n"
                             "animOb 'lampItem' addPositionKey 0, (0, 2, 0);\n"
                             "animOb 'lampItem' addPositionKey 0.2, (1, 2, 0);\n"
                             "anim setupFrame 0;\nanim setupFrame 5;\n";
    const struct {
        const char* name;
        std::string group;
        size_t warnings;
    } cases[] = {
        {"lamp", ceilingLamp("(0, 0, 0)", 0.4), 1},
        {"shape lamp",
         "texture glowTex color (10, 10, 10);\nsurface glow light glowTex;\nblend opaque total;\n"
         "shape quad rectangle (-0.2, 0, -0.2), (0, 0, 0.4), (0.4, 0, 0);\n"
         "lightAdd shapeSurfaced {quad}, {glow}, {opaque};\n",
         1},
        {"no lamp", std::string(materials) + "objectAdd sphere (0, 0, 0), 1, plain, opaque;\n", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = dir.path() + "/animated.vs";
        std::ofstream(script) << "group selectInstance 'lamp';\n" << c.group << "group select;\n" << item;
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        size_t n = 0;
        for (size_t at = run.output.find(warning); at != std::string::npos;
             at = run.output.find(warning, at + 1))
            ++n;
        EXPECT_EQ(n, c.warnings) << run.output;
    }
}

// ---- Image textures on shapes that keep their own hit data (displaced shapes, fibres): the
// shape's normal reads it, and from it where on the shape the ray landed (the displaced cell, so
// the weights of the mesh triangle's corners that a UV map blends). An instance carries it behind
// its placement; the texture must land as on the shape placed directly.

namespace {

// An 8 x 8 image of four quadrants: red top left, green top right, blue bottom left, yellow bottom
// right.
const unsigned char quadrantColours[2][2][3] = {{{230, 20, 20}, {20, 230, 20}},
                                                {{20, 20, 230}, {230, 230, 20}}};

bool writeQuadrants(std::string const& path) {
    std::vector<unsigned char> rgb(8 * 8 * 3);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            for (int c = 0; c < 3; c++)
                rgb[size_t((y * 8 + x) * 3 + c)] = quadrantColours[y / 4][x / 4][c];
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 8;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// The colour of a quadrant shows where it lands: its strong channels twice the weak ones.
bool showsQuadrant(Rgb c, int bottom, int right) {
    const unsigned char* q = quadrantColours[bottom][right];
    const double v[3] = {c.r, c.g, c.b};
    double strongest = 0, weakest = 1;
    for (int i = 0; i < 3; i++)
        if (q[i] > 128)
            weakest = std::fmin(weakest, v[i]);
        else
            strongest = std::fmax(strongest, v[i]);
    return weakest > 0.05 && weakest > 2 * strongest;
}

// Where the pieces stand: centred at Q, in the 4 x 4 square about it seen from above.
const V Q{0.5, -0.3, 0};

// The image laid over that square by a planar mapping of the scene's x and y: its top row along
// y = Q.y - 2, its left column along x = Q.x - 2 (so red lands at low x and y).
std::string planarImage() {
    return "bitmap quads, load, \"quadrants.png\";\nmapping m rect (0.25, 0, 0), (0, 0.25, 0), " +
           vecText(V{Q.x - 2, Q.y - 2, 0}) +
           ";\ntexture t bitmap m, quads;\nsurface s shaded t;\nblend opaque total;\n";
}

// Each kind writes its piece centred at c, its size times f, with its own materials. top is the
// height of the piece's top, sampled for the image's quadrants; upright tells how the image lands:
// upright (red top left as seen from above) or by the planar mapping (red at low x and y, which is
// bottom left as seen).
struct TexturedPiece {
    const char* name;
    std::string (*make)(V c, double f);
    double top;
    bool upright;
};

// A 4 x 4 mesh quad displaced by half a unit along its normal (displaced mesh triangles), its UV
// map putting the image upright on it, glowing with the image's colours.
std::string displacedMeshPiece(V c, double f) {
    std::string pts;
    const double xy[4][2] = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
    for (int i = 0; i < 4; i++)
        pts += (i ? ", " : "") + num(c.x + f * xy[i][0]) + "," + num(c.y + f * xy[i][1]) + "," + num(c.z);
    return "vertexMap pts, 3; vertexData pts, 0, {" + pts +
           "};\nmesh sq; meshOp sq, points, pts;\n"
           "vertexMap uv, 2; vertexData uv, 0, {0,1, 1,1, 1,0, 0,0}; meshOp sq, pointMeta, \"uv\", uv;\n"
           "displaceMap dm, (8, 8); bitmapOp dm, clear, (0.5, 0.5, 0.5);\n"
           "meshOp sq, tag, 0, displaceMap, dm; meshOp sq, tag, 0, displacePointUv, uv;\n"
           "meshOp sq, tag, 0, displaceDepth, " +
           num(f) +
           ";\nmeshAddPoly sq, 0, {0, 1, 2, 3};\n"
           "metaTexture t; metaTextureSet t mapping uv \"uv\"; metaTextureSet t bitmapFilename "
           "\"quadrants.png\";\n"
           "material m; materialSet m texture color t; materialSet m diffuse 0; materialSet m light 1;\n"
           "meshOp sq, tag, 0, material, m;\ngroup attachSet mesh sq;\n";
}

// A smoothed double-sided displaced quad over the 4 x 4 square from height 0 to 1, its map
// raising a block over the middle sixteenth; lit, with the planar image.
std::string displacedQuadPiece(V c, double f) {
    auto at = [&](double x, double y, double z) { return vecText(V{c.x + f * x, c.y + f * y, c.z + f * z}); };
    // Clockwise seen from above: the grid faces up.
    std::string lower = at(-2, -2, 0) + ", " + at(-2, 2, 0) + ", " + at(2, 2, 0) + ", " + at(2, -2, 0);
    std::string upper = at(-2, -2, 1) + ", " + at(-2, 2, 1) + ", " + at(2, 2, 1) + ", " + at(2, -2, 1);
    return planarImage() +
           "displaceMap dm, (16, 16);\n"
           "for (var y = 6; y < 10; y++) { for (var x = 6; x < 10; x++) { bitmapOp dm, plot, (x, y), 1; } }\n"
           "objectAdd dQuad 3, dm, " +
           lower + ", " + upper + ", s, opaque;\n";
}

// One fibre of radius 1.5 standing from height 0 to 2 in the middle of the square; lit, with the
// planar image over its flat top.
std::string fibrePiece(V c, double f) {
    auto at = [&](double x, double y, double z) { return vecText(V{c.x + f * x, c.y + f * y, c.z + f * z}); };
    std::string r = num(1.5 * f);
    return planarImage() + "fiberPack fp;\nfiberPackOp fp, addFiber, (0.5, 0.5), (" + r +
           ", 0), (0.5, 0.5), (" + r + ", 1);\nobjectAdd fibers fp, " + at(-2, -2, 0) + ", " + at(-2, 2, 0) +
           ", " + at(2, 2, 0) + ", " + at(2, -2, 0) + ", " + at(-2, -2, 2) + ", " + at(-2, 2, 2) + ", " +
           at(2, 2, 2) + ", " + at(2, -2, 2) + ", s, opaque;\n";
}

} // namespace

TEST_F(InstanceImages, ImagesLandOnDisplacedShapesAndFibresAsOnThemPlacedDirectly) {
    ASSERT_TRUE(writeQuadrants(dir.path() + "/quadrants.png"));
    const TexturedPiece pieces[] = {{"displaced_mesh", displacedMeshPiece, 0.5, true},
                                    {"displaced_quad", displacedQuadPiece, 0, false},
                                    {"fibre", fibrePiece, 2, false}};
    const std::string light = "lightAdd fadePoint (1, -2, 9), (2000, 2000, 2000);\n";
    for (TexturedPiece const& piece : pieces) {
        SCOPED_TRACE(piece.name);
        const std::string name = piece.name;
        Image direct = render("group select 'piece';\n" + piece.make(Q, 1) + "group select;\n" + light,
                              (name + "_direct").c_str());
        if (HasFailure()) return;
        // Each quadrant of the image where it must land: sampled half way between the square's
        // centre and its corners (the fibre's top: at a third of the way).
        const double d = piece.make == fibrePiece ? 0.6 : 1.0;
        for (int bottom = 0; bottom < 2; bottom++)
            for (int right = 0; right < 2; right++) {
                const double y = piece.upright ? (bottom ? -d : d) : (bottom ? d : -d);
                const Rgb c = direct.at(project(V{Q.x + (right ? d : -d), Q.y + y, piece.top}));
                EXPECT_TRUE(showsQuadrant(c, bottom, right))
                    << "quadrant " << bottom << right << ": " << c.r << ", " << c.g << ", " << c.b;
            }
        // Through an instance of the piece at scale 1, and of a half-size piece at scale 2.
        for (double f : {1.0, 0.5}) {
            SCOPED_TRACE(f);
            Image instanced = render("group selectInstance 'piece';\n" + piece.make(V{0, 0, 0}, f) +
                                         "group select;\n" + light + "instanceAdd 'piece', " + vecText(Q) +
                                         " @ <0, 0, 0> * " + num(1 / f) + ";\n",
                                     (name + "_instance" + (f == 1.0 ? "1" : "2")).c_str());
            if (HasFailure()) return;
            expectSamePicture(instanced, direct);
        }
    }
}
