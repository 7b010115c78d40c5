// LightWave mesh items rendered from scene and object files the tests write: a bone bends the
// rendered mesh where the test's own rotation puts the points, a surface colour envelope changes
// the colour from frame to frame while the geometry stays, lights of luminous meshes follow the
// light settings, and an instance template shows copies of a mesh on the points of another.
//
// The camera of every scene: 6 above the y = 0 plane looking down, focal length 24 pixels on a
// 24 x 24 frame, +x to the right and +z up in the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "commands/test_support/scene_commands_run.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/os_lwo2.h"
#include "lightwave/object/test_support/lwo_glow_squares.h"
#include "lightwave/scene/lw_items.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

constexpr int W = 24, H = 24;
const double pi = 3.14159265358979323846;

struct P3 {
    double x, y, z;
};

// The pixel a point of the scene falls on.
struct Pixel {
    int x, y;
};
Pixel pixelOf(P3 p) {
    const double f = 24.0 / (6.0 - p.y);
    return {int(std::floor(12 + f * p.x)), int(std::floor(12 - f * p.z))};
}

P3 centre(std::vector<P3> const& points) {
    P3 c{0, 0, 0};
    for (P3 const& p : points)
        c.x += p.x / points.size(), c.y += p.y / points.size(), c.z += p.z / points.size();
    return c;
}

// A heading turns +z toward +x about y (a row vector times the matrix).
P3 headed(P3 p, double h) {
    return {p.x * std::cos(h) + p.z * std::sin(h), p.y, -p.x * std::sin(h) + p.z * std::cos(h)};
}

// The channel lines of an item that stands at the position, turned by the heading.
void place(LwscWriter& s, P3 at, double heading = 0, int channels = 3) {
    s.line("NumChannels " + std::to_string(channels));
    const double v[6] = {at.x, at.y, at.z, heading, 0, 0};
    for (int i = 0; i < channels; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{v[i], 0, 0, 0, 0, 0, 0, 0, 0}});
}

void camera(LwscWriter& s) {
    s.camera(0x30000000).line("CameraName Eye").line("NumChannels 6");
    const double v[6] = {0, 6, 0, 0, pi / 2, 0};
    for (int i = 0; i < 6; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{v[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("ZoomFactor 2").line("FrameSize 24 24");
}

// One glowing square per entry: its corners (counter-clockwise seen from above) and its surface.
struct Square {
    std::vector<P3> corners;
    LwoBytes surface;
};
std::string squaresObject(std::vector<Square> const& squares, std::vector<std::string> const& tags,
                          LwoBytes const& extraChunks = LwoBytes(), LwoBytes const& vmaps = LwoBytes()) {
    LwoBytes c, names, points, pols, ptag;
    for (std::string const& t : tags)
        names.s0(t);
    c.chunk("TAGS", names);
    c.chunk("LAYR", lwoLayer(0, "main"));
    pols.id("FACE");
    ptag.id("SURF");
    uint32_t n = 0;
    for (size_t i = 0; i < squares.size(); ++i) {
        pols.vx(uint32_t(squares[i].corners.size()));
        for (P3 const& p : squares[i].corners) {
            points.vec(float(p.x), float(p.y), float(p.z));
            pols.vx(n++);
        }
        ptag.vx(uint32_t(i)).u2(uint32_t(i < tags.size() ? i : 0));
    }
    c.chunk("PNTS", points);
    c.raw(vmaps);
    c.chunk("POLS", pols);
    c.chunk("PTAG", ptag);
    c.raw(extraChunks);
    for (Square const& s : squares)
        c.chunk("SURF", s.surface);
    return lwoForm("LWO2", c);
}

// A square over x, z in [x0, x1] x [z0, z1] at height y, its corners in the order the writer
// lists them.
std::vector<P3> square(double x0, double z0, double x1, double z1, double y = 0) {
    return {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}};
}

class LwItemsRender : public SceneCommandsOver<ScriptFilesTest> {
protected:
    void TearDown() override {
        if (w && w->ascene()) w->ascene()->defaults();
        SceneCommandsOver<ScriptFilesTest>::TearDown();
    }
    AnimSceneLW& lw() { return *w->ascene(); }
    std::vector<rgb> render(const std::string& script) {
        return renderPicture(script + "sett outputTo '';\nanim renderFrame " + std::to_string(frame) + ";", W,
                             H);
    }
    static rgb at(std::vector<rgb> const& p, Pixel px) {
        if (px.x < 0 || px.y < 0 || px.x >= W || px.y >= H) {
            ADD_FAILURE() << "pixel " << px.x << ", " << px.y << " outside the frame";
            return rgb(-1, -1, -1);
        }
        return p[size_t(px.y * W + px.x)];
    }
    static bool near(rgb a, rgb b) {
        return std::fabs(a.r - b.r) < 0.03f && std::fabs(a.g - b.g) < 0.03f && std::fabs(a.b - b.b) < 0.03f;
    }
    int frame = 0;
};

std::string show(rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// A bone bound to the green square's points through a weight map turns them a quarter about the
// y axis at frame 10 (its heading key); the red square, outside the map, stays. At frame 0 the
// bone is at rest and nothing is bent.
TEST_F(LwItemsRender, ABoneBendsTheRenderedMesh) {
    const std::vector<P3> green = square(0.5, 0.5, 1.5, 1.5), red = square(-1.5, -1.5, -0.5, -0.5);
    LwoBytes weights;
    weights.id("WGHT").u2(1).s0("w");
    for (uint32_t i = 0; i < 4; ++i)
        weights.vx(i).f4(1.0f);
    LwoBytes vmaps;
    vmaps.chunk("VMAP", weights);
    const std::string object = writeFile(
        "arm.lwo",
        squaresObject({{green, lwoGlowSurface({"Green", 0, 1, 0})}, {red, lwoGlowSurface({"Red", 1, 0, 0})}},
                      {"Green", "Red"}, LwoBytes(), vmaps));
    LwscWriter s(5);
    s.line("FramesPerSecond 10");
    s.object(0x10000000, object);
    s.bone(0x40000000)
        .line("ParentItem 10000000")
        .line("BoneRestPosition 0 0 0")
        .line("BoneRestDirection 0 0 0");
    s.line("BoneRestLength 1").line("BoneStrength 1").line("BoneWeightMapName w").line("BoneWeightMapOnly 1");
    s.line("NumChannels 6");
    for (int i = 0; i < 6; ++i)
        s.line("Channel " + std::to_string(i))
            .envelope({{0, 0, 3, 0, 0, 0, 0, 0, 0}, {i == 3 ? pi / 2 : 0, 1, 3, 0, 0, 0, 0, 0, 0}});
    camera(s);
    const std::string scene = writeFile("arm.lws", s.text);

    struct Case {
        int frame;
        double heading;
    } const cases[] = {{0, 0}, {10, pi / 2}};
    std::string script = "lw sceneLoad \"" + scene + "\", 0;\n";
    for (Case const& c : cases) {
        frame = c.frame;
        std::vector<rgb> p = render(script);
        script.clear();
        std::vector<P3> bent;
        for (P3 const& q : green)
            bent.push_back(headed(q, c.heading));
        EXPECT_TRUE(near(at(p, pixelOf(centre(bent))), rgb(0, 1, 0)))
            << c.frame << ": " << show(at(p, pixelOf(centre(bent))));
        EXPECT_TRUE(near(at(p, pixelOf(centre(red))), rgb(1, 0, 0)))
            << c.frame << ": " << show(at(p, pixelOf(centre(red))));
        if (c.heading != 0) {
            EXPECT_TRUE(near(at(p, pixelOf(centre(green))), rgb(0, 0, 0))) << "the rest place is empty";
        }
    }
    // Back at rest the points are the object's own again: frames never add up.
    frame = 0;
    std::vector<rgb> p = render("");
    EXPECT_TRUE(near(at(p, pixelOf(centre(green))), rgb(0, 1, 0)));
}

// The surface colour follows its envelope (red at frame 0, green at frame 10); the second frame
// rebuilds the materials only: the render objects of the group stay. An object whose surfaces
// cannot change is left alone.
TEST_F(LwItemsRender, ASurfaceColourEnvelopeChangesTheColourNotTheGeometry) {
    LwoBytes surface = lwoSurface("Glow");
    surface.sub("COLR", LwoBytes().vec(1, 0, 0).vx(1));
    surface.sub("LUMI", LwoBytes().f4(1.0f).vx(0));
    surface.sub("DIFF", LwoBytes().f4(0.0f).vx(0));
    surface.sub("SIDE", LwoBytes().u2(3));
    LwoBytes envelopes;
    const float from[3] = {1, 0, 0}, to[3] = {0, 1, 0};
    for (uint32_t i = 0; i < 3; ++i)
        envelopes.chunk("ENVL", LwoBytes()
                                    .vx(i + 1)
                                    .sub("KEY ", LwoBytes().f4(0).f4(from[i]))
                                    .sub("SPAN", LwoBytes().id("LINE"))
                                    .sub("KEY ", LwoBytes().f4(1).f4(to[i]))
                                    .sub("SPAN", LwoBytes().id("LINE")));
    const std::vector<P3> glow = square(-1, -1, 1, 1);
    const std::string object = writeFile("glow.lwo", squaresObject({{glow, surface}}, {"Glow"}, envelopes));
    LwscWriter s(5);
    s.line("FramesPerSecond 10").object(0x10000000, object);
    // An object whose surfaces do not change, out of sight.
    s.object(0x10000001, writeFile("still.lwo", lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}})));
    place(s, {20, 0, 0});
    camera(s);
    const std::string scene = writeFile("glow.lws", s.text);

    std::vector<rgb> p = render("lw sceneLoad \"" + scene + "\", 0;\n");
    EXPECT_TRUE(near(at(p, pixelOf(centre(glow))), rgb(1, 0, 0))) << show(at(p, pixelOf(centre(glow))));
    ObjectHolder* group = w->scene()->sh().get_oh("o:10000000/glow");
    ASSERT_NE(group, nullptr);
    const uint64_t objects = group->objectCount();
    ASSERT_GT(objects, 0u);

    w->debugFlags |= AnimScene::debugNeedsUpdate;
    std::string printed = ok("anim setupFrame 10;");
    w->debugFlags &= ~AnimScene::debugNeedsUpdate;
    frame = 10;
    p = render("");
    EXPECT_TRUE(near(at(p, pixelOf(centre(glow))), rgb(0, 1, 0))) << show(at(p, pixelOf(centre(glow))));
    EXPECT_NE(printed.find("DBG AnimOb 'lw:10000000' needs surface update"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("DBG AnimOb 'lw:10000000' needs geometry update"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("DBG AnimOb 'lw:10000001' needs"), std::string::npos) << printed;
    EXPECT_EQ(w->scene()->sh().get_oh("o:10000000/glow"), group);
    EXPECT_EQ(group->objectCount(), objects);
}

// A change of the luminous-mesh light settings adds a luminous mesh again (it is a light) and only
// refreshes the surfaces of a mesh that does not glow.
TEST_F(LwItemsRender, LuminousMeshesFollowTheLightSettings) {
    LwoBytes dull = lwoSurface("Dull");
    dull.sub("COLR", LwoBytes().vec(0.5f, 0.5f, 0.5f).vx(0));
    const std::string glow = writeFile("glow.lwo", lwoGlowSquares({{"Green", 0, 1, 0}, {"Red", 1, 0, 0}}));
    const std::string plain = writeFile("plain.lwo", squaresObject({{square(-1, 2, 1, 3), dull}}, {"Dull"}));
    LwscWriter s(5);
    s.object(0x10000000, glow).object(0x10000001, plain);
    camera(s);
    ok("lw sceneLoad \"" + writeFile("two.lws", s.text) + "\", 0;\nanim setupFrame 0;");
    auto* lit = static_cast<AnimMeshLw*>(lw().find_object(0x10000000)->is_ae_mesh());
    auto* unlit = static_cast<AnimMeshLw*>(lw().find_object(0x10000001)->is_ae_mesh());
    ASSERT_TRUE(lit && unlit && lit->objectSet && unlit->objectSet);
    EXPECT_TRUE(lit->objectSet->hasLems());
    EXPECT_FALSE(unlit->objectSet->hasLems());

    w->debugFlags |= AnimScene::debugNeedsUpdate;
    std::string printed = ok("meshesOptions illuminateModel 2;\nanim setupFrame 0;");
    EXPECT_NE(printed.find("DBG AnimOb 'lw:10000000' needs geometry update"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("DBG AnimOb 'lw:10000001' needs geometry update"), std::string::npos) << printed;
    EXPECT_NE(printed.find("DBG AnimOb 'lw:10000001' needs surface update"), std::string::npos) << printed;

    // Only the lights of luminous meshes count, and a mesh already marked stays as it is.
    for (int bits : {0x2, 0x1}) {
        lit->setDirtyFlagGeometry(false);
        unlit->setDirtyFlagGeometry(false);
        lit->setDirtyFlagExtended(bits);
        unlit->setDirtyFlagExtended(bits);
        EXPECT_EQ((lit->flags & AnimObject::flagDirtyGeometry) != 0, bits == 0x1) << bits;
        EXPECT_EQ(unlit->flags & AnimObject::flagDirtyGeometry, 0) << bits;
    }
}

// A template mesh (a green square, inactive: shown only through its copies) is placed by the
// instance template of an emitter mesh on every point of the emitter's own triangle, which stands
// where its item puts it. The template's own place stays empty. The file may list the template
// before or after the emitter.
TEST_F(LwItemsRender, AnInstanceTemplateShowsCopiesOnTheEmitterPoints) {
    const std::string copy = writeFile(
        "copy.lwo",
        squaresObject({{square(-0.5, -0.5, 0.5, 0.5, 0.5), lwoGlowSurface({"Green", 0, 1, 0})}}, {"Green"}));
    LwoBytes black = lwoSurface("Black");
    black.sub("COLR", LwoBytes().vec(0, 0, 0).vx(0));
    black.sub("DIFF", LwoBytes().f4(0.0f).vx(0));
    const std::vector<P3> corners = {{-1.5, 0, 1.5}, {0, 0, -1.5}, {1.5, 0, 1.5}};
    const std::string emitter = writeFile("emitter.lwo", squaresObject({{corners, black}}, {"Black"}));
    const P3 shift{0.5, 0, 0};
    std::vector<rgb> p;
    for (bool templateFirst : {false, true}) {
        SCOPED_TRACE(templateFirst ? "template first" : "template last");
        const uint32_t templateId = templateFirst ? 0x10000000 : 0x10000001;
        const uint32_t emitterId = templateFirst ? 0x10000001 : 0x10000000;
        LwscWriter s(5);
        if (templateFirst) s.object(templateId, copy).line("ItemActive 0");
        s.object(emitterId, emitter);
        place(s, shift);
        if (!templateFirst) s.object(templateId, copy).line("ItemActive 0");
        camera(s);
        const std::string scene = writeFile("copies.lws", s.text);
        char ids[64];
        std::snprintf(ids, sizeof ids, "0x%x, 0x%x", emitterId, templateId);
        p = render("lw sceneLoad \"" + scene + "\", 0;\nlw instanceTemplateItem " + ids + ", 0x10000;\n");
        for (P3 c : corners) {
            const P3 placed{c.x + shift.x, 0.5, c.z + shift.z};
            EXPECT_TRUE(near(at(p, pixelOf(placed)), rgb(0, 1, 0)))
                << c.x << ", " << c.z << ": " << show(at(p, pixelOf(placed)));
        }
        EXPECT_TRUE(near(at(p, pixelOf({0, 0.5, 0})), rgb(0, 0, 0))) << "the template's own place";
        auto* template_ = static_cast<AnimMeshLw*>(lw().find_object(templateId)->is_ae_mesh());
        EXPECT_EQ(template_->instanceCount, 2u);
    }

    // Without the mesh-points flag no copy is placed.
    p = render("lw instanceTemplateItem 0x10000001, 0x10000000, 0;\n");
    for (P3 c : corners)
        EXPECT_TRUE(near(at(p, pixelOf({c.x + shift.x, 0.5, c.z + shift.z})), rgb(0, 0, 0)))
            << c.x << ", " << c.z;
}

} // namespace

namespace {

// A BMP file of one row of grey levels, written by the bitmap code (whose own reader takes it back).
bool greyRow(const std::string& path, std::vector<float> const& grey) {
    BitmapCharRGBA b;
    b.alloc(int(grey.size()), 1);
    for (size_t x = 0; x < grey.size(); ++x)
        b.putcol(int(x), 0, rgba(grey[x], grey[x], grey[x], 1));
    return b.saveBMP(path.c_str(), 0) != 0;
}

// The clip map of the scene file: one planar image map in world coordinates along y, centred at
// the origin, 2 wide in x and z, so that the image's columns run over x in [-1, 1].
std::string clipMapBlock(const std::string& image) {
    return "ClipMaps { TextureBlock\n"
           "  { Texture\n"
           "    { ImageMap\n"
           "      { Opacity\n        0 1 0\n      }\n"
           "      Enable 1\n"
           "      Negative 0\n"
           "    }\n"
           "    { TextureMap\n"
           "      { Center\n        0 0 0 0\n      }\n"
           "      { Size\n        2 1 2 0\n      }\n"
           "      { Rotation\n        0 0 0 0\n      }\n"
           "      Coordinates 1\n"
           "    }\n"
           "    Projection 0\n"
           "    Axis 1\n"
           "    { Image\n      { Clip\n        { Still\n          \"" +
           image +
           "\"\n        }\n      }\n    }\n"
           "    WrapOptions 1 1\n"
           "    AntiAliasing 0 1\n"
           "  }\n"
           "}\n";
}

} // namespace

// The item's clip map cuts the surface away where its image is bright: the image is white over
// x < 0 and black over x > 0, so that the green square over x, z in [-1, 1] shows only its right
// half. Without the clip map the whole square shows.
TEST_F(LwItemsRender, AnItemClipMapCutsTheObject) {
    const std::string image = tmp.path("half.bmp");
    ASSERT_TRUE(greyRow(image, {1, 1, 0, 0}));
    const std::vector<P3> glow = square(-1, -1, 1, 1);
    const std::string object =
        writeFile("glow.lwo", squaresObject({{glow, lwoGlowSurface({"Green", 0, 1, 0})}}, {"Green"}));
    for (bool clipped : {true, false}) {
        LwscWriter s(5);
        s.object(0x10000000, object);
        if (clipped) s.text += clipMapBlock(image);
        camera(s);
        const std::string scene = writeFile("clip.lws", s.text);
        std::vector<rgb> p = render("lw sceneLoad \"" + scene + "\", 0;\n");
        auto* mesh = static_cast<AnimMeshLw*>(lw().find_object(0x10000000)->is_ae_mesh());
        EXPECT_EQ(mesh->clipMap != nullptr, clipped);
        for (double z : {-0.5, 0.5}) {
            EXPECT_TRUE(near(at(p, pixelOf({0.6, 0, z})), rgb(0, 1, 0))) << clipped << " right, z " << z;
            EXPECT_TRUE(near(at(p, pixelOf({-0.6, 0, z})), clipped ? rgb(0, 0, 0) : rgb(0, 1, 0)))
                << clipped << " left, z " << z << ": " << show(at(p, pixelOf({-0.6, 0, z})));
        }
    }
}

// A clip map given to an object already in the scene replaces the one before: the material update
// the group may run first reads the new blocks, and the next frame cuts where the new image says
// (now white over x > 0).
TEST_F(LwItemsRender, ANewClipMapReplacesTheOldOne) {
    const std::string left = tmp.path("left.bmp"), right = tmp.path("right.bmp");
    ASSERT_TRUE(greyRow(left, {1, 1, 0, 0}));
    ASSERT_TRUE(greyRow(right, {0, 0, 1, 1}));
    const std::string object = writeFile(
        "glow.lwo", squaresObject({{square(-1, -1, 1, 1), lwoGlowSurface({"Green", 0, 1, 0})}}, {"Green"}));
    LwscWriter s(5);
    camera(s);
    s.object(0x10000000, object);
    s.text += clipMapBlock(left);
    std::vector<rgb> p = render("lw sceneLoad \"" + writeFile("clip.lws", s.text) + "\", 0;\n");
    EXPECT_TRUE(near(at(p, pixelOf({0.6, 0, 0.5})), rgb(0, 1, 0)));
    EXPECT_TRUE(near(at(p, pixelOf({-0.6, 0, 0.5})), rgb(0, 0, 0)));

    ASSERT_EQ(lw().parseLwscCommand(clipMapBlock(right).c_str()), 1);
    ObjectHolder* group = w->scene()->sh().get_oh("o:10000000/glow");
    ASSERT_NE(group, nullptr);
    group->updateMaterials(0);
    p = render("");
    EXPECT_TRUE(near(at(p, pixelOf({0.6, 0, 0.5})), rgb(0, 0, 0))) << show(at(p, pixelOf({0.6, 0, 0.5})));
    EXPECT_TRUE(near(at(p, pixelOf({-0.6, 0, 0.5})), rgb(0, 1, 0))) << show(at(p, pixelOf({-0.6, 0, 0.5})));
}
