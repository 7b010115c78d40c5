// Textures that follow where a ray hits a mesh triangle, rendered by the built vornbench from
// what a user writes: an image through a UV map on a script mesh and on a LightWave object,
// vertex colours, a weight-map gradient and image bump maps; and the warning for a UV map the
// mesh does not have.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "png_read.h"
#include "program_run.h"

namespace {

// ------------------------------------------------------------------------------------- helpers

// Writes an 8-bit RGB PNG of w x h pixels, row 0 on top, each pixel from colour(x, y).
template <class F> bool writePng(std::string const& path, int w, int h, F colour) {
    std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb c = colour(x, y);
            unsigned char* p = &pixels[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = static_cast<unsigned char>(std::lround(c.r * 255));
            p[1] = static_cast<unsigned char>(std::lround(c.g * 255));
            p[2] = static_cast<unsigned char>(std::lround(c.b * 255));
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

// The four-quadrant image: red top left, green top right, blue bottom left, yellow bottom right.
const Rgb quadrantColour[2][2] = {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 1, 0}}}; // [bottom][right]

bool writeQuadrants(std::string const& path) {
    return writePng(path, 16, 16, [](int x, int y) { return quadrantColour[y >= 8][x >= 8]; });
}

bool near(Rgb c, Rgb want, double tolerance) {
    return std::fabs(c.r - want.r) <= tolerance && std::fabs(c.g - want.g) <= tolerance &&
           std::fabs(c.b - want.b) <= tolerance;
}

std::string text(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// Runs the scene script in the folder, rendering it last to name.png; the picture and what the
// program printed.
struct Rendered {
    ProgramRun run;
    Image picture;
    bool ok = false;
};

Rendered render(TempDir const& dir, std::string const& name, std::string const& script) {
    Rendered r;
    const std::string file = dir.path(name + ".vs");
    std::ofstream(file) << script << "sett outputTo \"" << name << ".png\";\nrender;\n";
    r.run = runVornbench(dir.path(), file);
    r.ok = r.run.status == 0 && loadPng(dir.path(name + ".png"), r.picture);
    return r;
}

// How often the text occurs in the output.
size_t count(std::string const& output, std::string const& what) {
    size_t n = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1))
        ++n;
    return n;
}

// ------------------------------------------------------------------------------- script meshes

// The script scenes: a 4 x 4 quad in z = 0 with corners (-2, -2), (2, -2), (2, 2), (-2, 2) (points
// 0 to 3), seen by a camera at (0, 0, 10) looking down -z: 96 x 72 pixels, focal length 80
// pixels, rows growing along -y. The quad covers columns 32 to 63 and rows 20 to 51.
constexpr int W = 96, H = 72;

Pixel project(double x, double y) {
    return {static_cast<int>(std::floor(W / 2.0 + 8.0 * x)), static_cast<int>(std::floor(H / 2.0 - 8.0 * y))};
}

// The world point (x, y) seen through the centre of a pixel.
void unproject(Pixel p, double& x, double& y) {
    x = (p.x + 0.5 - W / 2.0) / 8.0;
    y = (H / 2.0 - p.y - 0.5) / 8.0;
}

const char* const camera =
    "background color (0, 0, 0);\n"
    "camera perspective (96, 72), 80, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";

// The quad mesh 'sq' with the given vertex maps (statements naming 'sq'), its tag 0 using
// material 'm', attached to group 'a'. The material shows its colour as light, unshaded, so the
// picture holds the texture's colours themselves.
std::string quadScene(std::string const& maps, std::string const& material,
                      std::string const& attachArguments = "") {
    return "vertexMap pts, 3; vertexData pts, 0, {-2,-2,0, 2,-2,0, 2,2,0, -2,2,0};\n"
           "mesh sq; meshOp sq, points, pts;\n" +
           maps + "meshAddPoly sq, 0, {0, 1, 2, 3};\n" + material +
           "materialSet m diffuse 0; materialSet m light 1;\n"
           "meshOp sq, tag, 0, material, m;\n"
           "group select 'a'; group attachSet mesh sq" +
           attachArguments + "; group select;\n" + camera;
}

// A UV map that puts the image's top row (v = 0) at the quad's top edge and its first column
// (u = 0) at the left edge: the image shows upright, unmirrored.
const char* const uprightUv = "vertexMap uv, 2; vertexData uv, 0, {0,1, 1,1, 1,0, 0,0};\n"
                              "meshOp sq, pointMeta, \"uv\", uv;\n";

// Each quadrant colour of the image lands in its quarter of the quad: sampled over a 3 x 3 grid
// in every quarter, away from the borders where the image's colours meet.
void expectQuadrants(Image const& picture, std::string const& what) {
    for (int bottom = 0; bottom < 2; ++bottom)
        for (int right = 0; right < 2; ++right)
            for (double dx : {0.4, 1.0, 1.6})
                for (double dy : {0.4, 1.0, 1.6}) {
                    const double x = right ? dx : -dx, y = bottom ? -dy : dy;
                    Rgb c = picture.at(project(x, y));
                    EXPECT_TRUE(near(c, quadrantColour[bottom][right], 0.03))
                        << what << ": " << text(c) << " at (" << x << ", " << y << ")";
                }
    // Outside the quad: the backdrop.
    for (Pixel p : {project(-2.5, 0), project(2.5, 0), project(0, 2.5), project(0, -2.5)})
        EXPECT_TRUE(near(picture.at(p), {0, 0, 0}, 0.01)) << what << " at " << p.x << ", " << p.y;
}

TEST(TexturedMeshE2e, AUvMappedImageLandsUprightOnAScriptMesh) {
    TempDir dir("vornbench_texmesh");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(writeQuadrants(dir.path("quadrants.png")));
    // The default, filtered lookup and the plain one.
    for (const char* lod : {"", "metaTextureSet t lod 0;\n"}) {
        const std::string material = std::string("metaTexture t; metaTextureSet t mapping uv \"uv\";\n"
                                                 "metaTextureSet t bitmapFilename \"quadrants.png\";\n") +
                                     lod + "material m; materialSet m texture color t;\n";
        Rendered r = render(dir, "uv", quadScene(uprightUv, material));
        ASSERT_TRUE(r.ok) << r.run.output;
        EXPECT_EQ(r.run.output.find("!!!"), std::string::npos) << r.run.output;
        EXPECT_EQ(r.run.output.find("**! Vertex map"), std::string::npos) << r.run.output;
        expectQuadrants(r.picture, *lod ? "plain lookup" : "filtered lookup");
    }
}

// The same quad displaced: a constant height of half a unit along its normal lifts it to z = 0.5
// as displaced triangles (nearer the camera, so 5% larger in the picture); the image still lands
// upright in its quarters, read through the mesh triangles' corners at every displaced hit.
TEST(TexturedMeshE2e, AUvMappedImageLandsUprightOnADisplacedMesh) {
    TempDir dir("vornbench_texmesh");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(writeQuadrants(dir.path("quadrants.png")));
    const std::string maps = std::string(uprightUv) +
                             "displaceMap dm, (8, 8); bitmapOp dm, clear, (0.5, 0.5, 0.5);\n"
                             "meshOp sq, tag, 0, displaceMap, dm; meshOp sq, tag, 0, displacePointUv, uv;\n"
                             "meshOp sq, tag, 0, displaceDepth, 1;\n";
    const std::string material = "metaTexture t; metaTextureSet t mapping uv \"uv\";\n"
                                 "metaTextureSet t bitmapFilename \"quadrants.png\";\n"
                                 "material m; materialSet m texture color t;\n";
    Rendered r = render(dir, "displaced", quadScene(maps, material));
    ASSERT_TRUE(r.ok) << r.run.output;
    EXPECT_EQ(r.run.output.find("!!!"), std::string::npos) << r.run.output;
    expectQuadrants(r.picture, "displaced");
    // The quad's edge moved out with it (so displaced triangles, not flat ones, were hit): the
    // pixels just beyond the flat quad's right edge (x from 2 to 2.125) show the quad.
    for (double y : {1.0, -1.0}) {
        Rgb c = r.picture.at(project(2.07, y));
        EXPECT_GT(c.r + c.g + c.b, 0.3) << text(c) << " at (2.07, " << y << ")";
    }
}

// With attachSet flag 0x1000 a rectangular quad may become one rectangle shape, which has no
// triangle corners for the UV map to blend: the UV-mapped quad keeps its triangles and shows the
// image upright. A rectangle of another, plain material made before it (polygon 0, left of the
// picture) stands for two triangles, so the UV quad's triangles still read their own rows.
TEST(TexturedMeshE2e, AUvMappedImageLandsUprightOnAQuadTakenAsARectangle) {
    TempDir dir("vornbench_texmesh");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(writeQuadrants(dir.path("quadrants.png")));
    const std::string material = "metaTexture t; metaTextureSet t mapping uv \"uv\";\n"
                                 "metaTextureSet t bitmapFilename \"quadrants.png\";\n"
                                 "material m; materialSet m texture color t;\n";
    const std::string plainRectangleFirst =
        "vertexData pts, 4, {-12,-2,0, -8,-2,0, -8,2,0, -12,2,0};\n"
        "vertexMap uvAll, 2; vertexData uvAll, 0, {0,1, 1,1, 1,0, 0,0, 0,0, 0,0, 0,0, 0,0};\n"
        "meshOp sq, points, pts; meshOp sq, pointMeta, \"uv\", uvAll;\n"
        "meshAddPoly sq, 1, {4, 5, 6, 7};\n"
        "material plain; materialSet plain color (1, 1, 1); meshOp sq, tag, 1, material, plain;\n";
    const struct {
        const char* name;
        std::string maps;
    } cases[] = {{"the quad alone", uprightUv}, {"after a plain rectangle", plainRectangleFirst}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Rendered r = render(dir, "rectangle", quadScene(c.maps, material, ", (0, 0, 0) @ <0, 0, 0>, 0x1000"));
        ASSERT_TRUE(r.ok) << r.run.output;
        EXPECT_EQ(r.run.output.find("!!!"), std::string::npos) << r.run.output;
        expectQuadrants(r.picture, c.name);
    }
}

// A mesh attached with the INSTANCE flag (0x8000) carries its image in its own space: a rect
// mapping that spans the quad shows the four quadrants on every instance of its group, where
// each placement puts the quad (moved and scaled), and on the quad placed directly. The hit
// must carry its instance's placement for the texture to find the quad's own point.
TEST(TexturedMeshE2e, ARectMappedImageFollowsEachInstanceOfAMeshAttachedForInstancing) {
    TempDir dir("vornbench_texmesh");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(writeQuadrants(dir.path("quadrants.png")));
    // u from 0 at x = -2 to 1 at x = 2, v from 0 at y = 2 to 1 at y = -2: the image upright on
    // the quad in the quad's own space. The plain lookup keeps the quadrants' borders sharp.
    const std::string material =
        "metaTexture t; metaTextureSet t mapping rect (0.25, 0, 0), (0, -0.25, 0), (-2, 2, 0);\n"
        "metaTextureSet t bitmapFilename \"quadrants.png\"; metaTextureSet t lod 0;\n"
        "material m; materialSet m texture color t;\n"
        "materialSet m diffuse 0; materialSet m light 1;\n";
    const std::string mesh = "vertexMap pts, 3; vertexData pts, 0, {-2,-2,0, 2,-2,0, 2,2,0, -2,2,0};\n"
                             "mesh sq; meshOp sq, points, pts; meshAddPoly sq, 0, {0, 1, 2, 3};\n" +
                             material + "meshOp sq, tag, 0, material, m;\n";
    const std::string attach = "group attachSet mesh sq, (0, 0, 0) @ <0, 0, 0>, 32768;\n";
    // Where each quad lies: its centre and scale in the picture's plane.
    struct Quad {
        double x, y, scale;
    };
    const struct {
        const char* name;
        std::string script;
        std::vector<Quad> quads;
    } cases[] = {
        {"two instances",
         "group selectInstance 'piece';\n" + mesh + attach +
             "group select;\n"
             "instanceAdd 'piece', (-2.5, 0, 0) @ <0, 0, 0> * 1;\n"
             "instanceAdd 'piece', (2.75, 0.5, 0) @ <0, 0, 0> * 0.75;\n",
         {{-2.5, 0, 1}, {2.75, 0.5, 0.75}}},
        {"placed directly", "group select 'a';\n" + mesh + attach + "group select;\n", {{0, 0, 1}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Rendered r = render(dir, "instanced", c.script + camera);
        ASSERT_TRUE(r.ok) << r.run.output;
        EXPECT_EQ(r.run.output.find("!!!"), std::string::npos) << r.run.output;
        for (Quad const& q : c.quads)
            for (int bottom = 0; bottom < 2; ++bottom)
                for (int right = 0; right < 2; ++right)
                    for (double dx : {0.5, 1.0, 1.5})
                        for (double dy : {0.5, 1.0, 1.5}) {
                            const double x = q.x + q.scale * (right ? dx : -dx),
                                         y = q.y + q.scale * (bottom ? -dy : dy);
                            Rgb colour = r.picture.at(project(x, y));
                            EXPECT_TRUE(near(colour, quadrantColour[bottom][right], 0.03))
                                << text(colour) << " at (" << x << ", " << y << ")";
                        }
    }
}

// A UV mapping that names a map the mesh does not have, or a mesh without any: one warning per
// material, naming the map, instead of a silent fallback.
TEST(TexturedMeshE2e, AMissingUvMapIsNamedOnce) {
    TempDir dir("vornbench_texmesh");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(writeQuadrants(dir.path("quadrants.png")));
    // The colour and the bump both read the texture, compiled once for each: still one line.
    const std::string material = "metaTexture t; metaTextureSet t mapping uv \"wrong\";\n"
                                 "metaTextureSet t bitmapFilename \"quadrants.png\";\n"
                                 "material m; materialSet m texture color t; materialSet m texture bump t;\n";
    for (const char* maps : {uprightUv, ""}) {
        Rendered r = render(dir, "missing", quadScene(maps, material));
        ASSERT_TRUE(r.ok) << r.run.output;
        EXPECT_EQ(
            count(r.run.output, "**! Vertex map 'wrong' not found on the object: the texture's UV mapping"),
            1u)
            << r.run.output;
    }
}

// Four corner colours whose diagonals have the same mean (red + cyan = green + magenta = white):
// whichever way the quad is split, its colours blend linearly along the edges and meet in their
// mean, mid-grey, at the centre.
TEST(TexturedMeshE2e, VertexColoursBlendSmoothlyAcrossAQuad) {
    TempDir dir("vornbench_texmesh");
    ASSERT_TRUE(dir.ok());
    const Rgb corner[4] = {{1, 0, 0}, {0, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    const std::string maps = "vertexMap rgb, 3; vertexData rgb, 0, {1,0,0, 0,1,0, 0,1,1, 1,0,1};\n"
                             "meshOp sq, pointMeta, \"paint\", rgb;\n";
    const std::string material = "metaTexture t; metaTextureSet t colorVmap \"paint\";\n"
                                 "material m; materialSet m texture color t;\n";
    Rendered r = render(dir, "paint", quadScene(maps, material));
    ASSERT_TRUE(r.ok) << r.run.output;
    EXPECT_EQ(r.run.output.find("**! "), r.run.output.find("**! No windows")) << r.run.output;

    // The linear blend from corner a to corner b at t.
    auto blend = [&](int a, int b, double t) {
        return Rgb{corner[a].r + (corner[b].r - corner[a].r) * t,
                   corner[a].g + (corner[b].g - corner[a].g) * t,
                   corner[a].b + (corner[b].b - corner[a].b) * t};
    };
    // The outermost pixels of the quad along each edge: their centres lie 1/16 inside the edge,
    // which moves the blend by at most 1/64 of a corner's colour.
    for (int k = 0; k < 32; ++k) {
        const Pixel bottom{32 + k, 51}, right{63, 51 - k}, top{63 - k, 20}, left{32, 20 + k};
        const struct {
            Pixel p;
            int a, b;
        } along[] = {{bottom, 0, 1}, {right, 1, 2}, {top, 2, 3}, {left, 3, 0}};
        for (auto const& e : along) {
            double x, y;
            unproject(e.p, x, y);
            const double cx[4] = {-2, 2, 2, -2}, cy[4] = {-2, -2, 2, 2};
            const double t = e.a == 0 || e.a == 2 ? (x - cx[e.a]) / (cx[e.b] - cx[e.a])
                                                  : (y - cy[e.a]) / (cy[e.b] - cy[e.a]);
            Rgb c = r.picture.at(e.p);
            EXPECT_TRUE(near(c, blend(e.a, e.b, t), 0.04))
                << text(c) << " at (" << x << ", " << y << ") between corners " << e.a << " and " << e.b;
        }
    }
    // The pixel whose centre is nearest the quad's centre (1/16 off on each axis).
    Rgb middle = r.picture.at(project(0.01, -0.01));
    EXPECT_TRUE(near(middle, {0.5, 0.5, 0.5}, 0.04)) << text(middle);
}

// --------------------------------------------------------------------------- LightWave objects

// The LightWave scenes: a 4 x 4 quad in y = 0 (points 0 to 3 at (-2, -2), (2, -2), (2, 2), (-2, 2)
// in x, z) seen by a camera 6 above looking down, focal length 48 pixels on a 48 x 48 frame, +z up
// in the picture: 8 pixels per unit about the centre (24, 24).
constexpr int LW = 48;

Pixel lwPixel(double x, double z) {
    return {static_cast<int>(std::floor(LW / 2.0 + 8.0 * x)),
            static_cast<int>(std::floor(LW / 2.0 - 8.0 * z))};
}

// A texture block's sub-chunks after its header: the header of the kind, with its channel.
LwoBytes blockHead(const char* kind, const char* channel) {
    LwoBytes head;
    head.s0("\x80").sub("CHAN", LwoBytes().id(channel)).sub("ENAB", LwoBytes().u2(1));
    head.sub("OPAC", LwoBytes().u2(0).f4(1.0f).vx(0));
    return LwoBytes().sub(kind, head);
}

// The BLOK sub-chunk of an image over clip 1 through the UV map "uv" (antialiasing flags aa).
LwoBytes uvImageBlock(const char* channel, int aa) {
    LwoBytes b = blockHead("IMAP", channel);
    LwoBytes tmap;
    tmap.sub("CNTR", LwoBytes().vec(0, 0, 0).vx(0)).sub("SIZE", LwoBytes().vec(1, 1, 1).vx(0));
    tmap.sub("ROTA", LwoBytes().vec(0, 0, 0).vx(0)).sub("CSYS", LwoBytes().u2(0));
    b.sub("TMAP", tmap).sub("PROJ", LwoBytes().u2(5)).sub("AXIS", LwoBytes().u2(1));
    b.sub("IMAG", LwoBytes().vx(1)).sub("WRAP", LwoBytes().u2(1).u2(1)).sub("VMAP", LwoBytes().s0("uv"));
    b.sub("AAST", LwoBytes().u2(static_cast<uint32_t>(aa)).f4(1.0f));
    return LwoBytes().sub("BLOK", b);
}

// The object file: the quad with its maps (VMAP chunk bodies), clip 1 naming the image file when
// one is given, and the surface "Quad" with the given sub-chunks.
std::string lwQuad(std::vector<LwoBytes> const& maps, std::string const& image, LwoBytes const& surface) {
    LwoBytes chunks;
    chunks.chunk("TAGS", lwoStrings({"Quad"}));
    chunks.chunk("LAYR", lwoLayer(0, "quad"));
    chunks.chunk("PNTS", lwoPoints({{-2, 0, -2}, {2, 0, -2}, {2, 0, 2}, {-2, 0, 2}}));
    for (LwoBytes const& m : maps)
        chunks.chunk("VMAP", m);
    chunks.chunk("POLS", lwoPolygons("FACE", {{0, 3, 2, 1}}));
    chunks.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}}));
    if (!image.empty()) chunks.chunk("CLIP", LwoBytes().u4(1).sub("STIL", LwoBytes().s0(image)));
    LwoBytes surf = lwoSurface("Quad");
    surf.raw(surface).sub("SIDE", LwoBytes().u2(3));
    chunks.chunk("SURF", surf);
    return lwoForm("LWO2", chunks);
}

// A surface that shows its colour channel unshaded: luminous, not diffuse.
LwoBytes glowing(LwoBytes const& colourBlocks) {
    LwoBytes s;
    s.sub("COLR", LwoBytes().vec(0.5f, 0.5f, 0.5f).vx(0)).sub("LUMI", LwoBytes().f4(1.0f).vx(0));
    s.sub("DIFF", LwoBytes().f4(0.0f).vx(0)).raw(colourBlocks);
    return s;
}

// The per-point UV map "uv" with (0, 0) at the quad's corner (-2, -2) and (1, 1) at (2, 2): the
// image's bottom left at the picture's bottom left (LightWave's v grows upwards).
LwoBytes lwUvMap() {
    return lwoVmap("TXUV", 2, "uv", {{0, 0, {0, 0}}, {1, 0, {1, 0}}, {2, 0, {1, 1}}, {3, 0, {0, 1}}}, false);
}

constexpr double degree = 3.14159265358979323846 / 180;

// Renders the object through a scene with the camera above, and a distant light of intensity 1
// turned by heading and pitch (degrees) when withLight is set.
Rendered renderLw(TempDir const& dir, std::string const& name, std::string const& object,
                  bool withLight = false, double heading = 0, double pitch = 0) {
    Rendered r;
    std::ofstream(dir.path(name + ".lwo"), std::ios::binary) << object;
    LwscWriter s(5);
    s.object(0x10000000, dir.path(name + ".lwo"));
    if (withLight) {
        s.light(0x20000000).line("LightName Sun").channels({0, 10, 0, heading * degree, pitch * degree, 0});
        s.line("LightColor 1 1 1").line("LightIntensity 1").line("LightType 0");
    }
    s.camera(0x30000000).line("CameraName Eye").channels({0, 6, 0, 0, 90 * degree, 0});
    s.line("ZoomFactor 2").line("FrameSize 48 48");
    std::ofstream(dir.path(name + ".lws")) << s.text;
    const std::string script = dir.path(name + ".vs");
    std::ofstream(script) << "lw sceneLoad \"" << name << ".lws\", 0;\nsett outputTo \"" << name
                          << ".png\";\nanim renderFrame 0;\n";
    r.run = runVornbench(dir.path(), script);
    r.ok = r.run.status == 0 && loadPng(dir.path(name + ".png"), r.picture) && r.picture.width == LW;
    return r;
}

TEST(TexturedMeshE2e, AUvProjectedImageLandsUprightOnALightWaveObject) {
    TempDir dir("vornbench_texlw");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(writeQuadrants(dir.path("quadrants.png")));
    for (int aa : {0, 1}) {
        Rendered r = renderLw(
            dir, "uv", lwQuad({lwUvMap()}, dir.path("quadrants.png"), glowing(uvImageBlock("COLR", aa))));
        ASSERT_TRUE(r.ok) << r.run.output;
        EXPECT_EQ(r.run.output.find("!!!"), std::string::npos) << r.run.output;
        EXPECT_EQ(r.run.output.find("**! Vertex map"), std::string::npos) << r.run.output;
        for (int bottom = 0; bottom < 2; ++bottom)
            for (int right = 0; right < 2; ++right)
                for (double dx : {0.4, 1.0, 1.6})
                    for (double dz : {0.4, 1.0, 1.6}) {
                        const double x = right ? dx : -dx, z = bottom ? -dz : dz;
                        Rgb c = r.picture.at(lwPixel(x, z));
                        EXPECT_TRUE(near(c, quadrantColour[bottom][right], 0.03))
                            << "antialiasing " << aa << ": " << text(c) << " at (" << x << ", " << z << ")";
                    }
    }
}

// A gradient over the weight map "w" (0 on the quad's left edge, 1 on its right) from black at 0
// to white at 1, with linear keys: the picture ramps from left to right.
TEST(TexturedMeshE2e, AWeightMapGradientRampsAcrossALightWaveObject) {
    TempDir dir("vornbench_texlw");
    ASSERT_TRUE(dir.ok());
    LwoBytes weights = lwoVmap("WGHT", 1, "w", {{0, 0, {0}}, {1, 0, {1}}, {2, 0, {1}}, {3, 0, {0}}}, false);
    LwoBytes gradient = blockHead("GRAD", "COLR");
    gradient.sub("PNAM", LwoBytes().s0("Weight Map")).sub("INAM", LwoBytes().s0("w"));
    LwoBytes keys;
    keys.f4(0).f4(0).f4(0).f4(0).f4(1).f4(1).f4(1).f4(1).f4(1).f4(1);
    gradient.sub("FKEY", keys).sub("IKEY", LwoBytes().u2(0).u2(0));
    Rendered r = renderLw(dir, "ramp", lwQuad({weights}, "", glowing(LwoBytes().sub("BLOK", gradient))));
    ASSERT_TRUE(r.ok) << r.run.output;
    EXPECT_EQ(r.run.output.find("**! Vertex map"), std::string::npos) << r.run.output;
    // Along a row through the middle and one near the top: the weight is (x + 2) / 4 at the
    // pixel's centre.
    for (int row : {24, 10}) {
        double last = -1;
        for (int column = 8; column < 40; ++column) {
            Rgb c = r.picture.at({column, row});
            const double x = (column + 0.5 - LW / 2.0) / 8.0, w = (x + 2) / 4;
            EXPECT_NEAR(c.r, w, 0.03) << "column " << column << ", row " << row;
            EXPECT_TRUE(c.r == c.g && c.g == c.b) << text(c);
            EXPECT_GT(c.r, last) << "column " << column << ", row " << row;
            last = c.r;
        }
    }
}

// ------------------------------------------------------------------------------ image bumps

// The bump image: black with a white 16 x 16 square in the middle of its 32 x 32 pixels. Through
// the UV maps above it covers [-1, 1] on both axes of the quad.
bool writeBumpSquare(std::string const& path) {
    return writePng(path, 32, 32, [](int x, int y) {
        const double v = x >= 8 && x < 24 && y >= 8 && y < 24 ? 1.0 : 0.0;
        return Rgb{v, v, v};
    });
}

double difference(Rgb a, Rgb b) {
    return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

// Compares a quad lit at a grazing angle without and with the bump: the pictures differ along
// each edge of the bump image's square and nowhere half a unit or more away from them. The quad's
// centre lies at pixel (cx, cy), 8 pixels per unit, its second axis up the picture.
void expectBumpAtEdgesOnly(Image const& flat, Image const& bumped, int cx, int cy, std::string const& what) {
    ASSERT_EQ(flat.width, bumped.width);
    auto pixel = [&](double a, double b) {
        return Pixel{static_cast<int>(std::floor(cx + 8 * a)), static_cast<int>(std::floor(cy - 8 * b))};
    };
    // Away from the edges: the same picture (the quad's own border left out).
    int changedElsewhere = 0;
    for (int y = cy - 15; y < cy + 15; ++y)
        for (int x = cx - 15; x < cx + 15; ++x) {
            const double a = (x + 0.5 - cx) / 8, b = (cy - y - 0.5) / 8;
            const double outX = std::max(std::fabs(a) - 1, 0.0), outY = std::max(std::fabs(b) - 1, 0.0);
            const double edge = std::fabs(a) <= 1 && std::fabs(b) <= 1
                                    ? std::min(1 - std::fabs(a), 1 - std::fabs(b))
                                    : std::hypot(outX, outY);
            if (edge >= 0.5 && difference(flat.at({x, y}), bumped.at({x, y})) > 2.5 / 255) ++changedElsewhere;
        }
    EXPECT_EQ(changedElsewhere, 0) << what;
    // Along each edge, in every row or column of its middle part, some pixel within a quarter unit
    // of the edge changed clearly.
    for (double t = -0.6; t <= 0.6; t += 0.125) {
        const struct {
            double a, b; // a point of the edge
            bool vertical;
        } edges[] = {{-1, t, true}, {1, t, true}, {t, -1, false}, {t, 1, false}};
        for (auto const& e : edges) {
            double most = 0;
            for (double s = -0.25; s <= 0.25; s += 0.0625) {
                Pixel p = e.vertical ? pixel(e.a + s, e.b) : pixel(e.a, e.b + s);
                most = std::max(most, difference(flat.at(p), bumped.at(p)));
            }
            EXPECT_GT(most, 0.04) << what << ": the edge through (" << e.a << ", " << e.b << ")";
        }
    }
}

TEST(TexturedMeshE2e, AnImageBumpMapShapesTheLightOfAScriptMesh) {
    TempDir dir("vornbench_texmesh");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(writeBumpSquare(dir.path("bump.png")));
    // A grey quad lit from the upper left at a grazing angle, with and without the bump map.
    auto scene = [&](bool bump) {
        return "vertexMap pts, 3; vertexData pts, 0, {-2,-2,0, 2,-2,0, 2,2,0, -2,2,0};\n"
               "mesh sq; meshOp sq, points, pts;\n" +
               std::string(uprightUv) +
               "meshAddPoly sq, 0, {0, 1, 2, 3};\n"
               "metaTexture t; metaTextureSet t mapping uv \"uv\"; metaTextureSet t bitmapFilename "
               "\"bump.png\";\n"
               "material m; materialSet m color (0.8, 0.8, 0.8);\n" +
               (bump ? "materialSet m texture bump t; materialSet m bumpDepth 1;\n" : "") +
               "meshOp sq, tag, 0, material, m;\n"
               "group select 'a'; group attachSet mesh sq; group select;\n"
               "lightAdd parallel {(-1, 1, 0.5)}, (1.5, 1.5, 1.5);\n" +
               camera;
    };
    Rendered flat = render(dir, "flat", scene(false));
    ASSERT_TRUE(flat.ok) << flat.run.output;
    Rendered bumped = render(dir, "bumped", scene(true));
    ASSERT_TRUE(bumped.ok) << bumped.run.output;
    EXPECT_EQ(bumped.run.output.find("!!!"), std::string::npos) << bumped.run.output;
    expectBumpAtEdgesOnly(flat.picture, bumped.picture, W / 2, H / 2, "script mesh");
}

// The same on a LightWave object: an image block on the bump channel, plain and filtered.
TEST(TexturedMeshE2e, AnImageBumpMapShapesTheLightOfALightWaveObject) {
    TempDir dir("vornbench_texlw");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(writeBumpSquare(dir.path("bump.png")));
    auto surface = [](int aa) {
        LwoBytes s;
        s.sub("COLR", LwoBytes().vec(0.8f, 0.8f, 0.8f).vx(0)).sub("DIFF", LwoBytes().f4(1.0f).vx(0));
        if (aa >= 0) s.sub("BUMP", LwoBytes().f4(1.0f).vx(0)).raw(uvImageBlock("BUMP", aa));
        return s;
    };
    Rendered flat =
        renderLw(dir, "flat", lwQuad({lwUvMap()}, dir.path("bump.png"), surface(-1)), true, 45, 20);
    ASSERT_TRUE(flat.ok) << flat.run.output;
    for (int aa : {0, 1}) {
        Rendered bumped =
            renderLw(dir, "bumped", lwQuad({lwUvMap()}, dir.path("bump.png"), surface(aa)), true, 45, 20);
        ASSERT_TRUE(bumped.ok) << bumped.run.output;
        EXPECT_EQ(bumped.run.output.find("!!!"), std::string::npos) << bumped.run.output;
        expectBumpAtEdgesOnly(flat.picture, bumped.picture, LW / 2, LW / 2,
                              "antialiasing " + std::to_string(aa));
    }
}

} // namespace
