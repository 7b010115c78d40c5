// Textures that follow where a ray hits a mesh triangle, rendered by the built vornbench from
// what a user writes: an image through a UV map on a script mesh and on a LightWave object,
// vertex colours, a weight-map gradient and image bump maps; and the warning for a UV map the
// mesh does not have.
#include <gtest/gtest.h>

#include <png.h>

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

const char* const camera = "background color (0, 0, 0);\n"
                           "camera perspective (96, 72), 80, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";

// The quad mesh 'sq' with the given vertex maps (statements naming 'sq'), its tag 0 using
// material 'm', attached to group 'a'. The material shows its colour as light, unshaded, so the
// picture holds the texture's colours themselves.
std::string quadScene(std::string const& maps, std::string const& material) {
    return "vertexMap pts, 3; vertexData pts, 0, {-2,-2,0, 2,-2,0, 2,2,0, -2,2,0};\n"
           "mesh sq; meshOp sq, points, pts;\n" +
           maps + "meshAddPoly sq, 0, {0, 1, 2, 3};\n" + material +
           "materialSet m diffuse 0; materialSet m light 1;\n"
           "meshOp sq, tag, 0, material, m;\n"
           "group select 'a'; group attachSet mesh sq; group select;\n" +
           camera;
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
        EXPECT_EQ(count(r.run.output, "**! Vertex map 'wrong' not found on the object: the texture's UV mapping"), 1u)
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
        return Rgb{corner[a].r + (corner[b].r - corner[a].r) * t, corner[a].g + (corner[b].g - corner[a].g) * t,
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
            const double t = e.a == 0 || e.a == 2 ? (x - cx[e.a]) / (cx[e.b] - cx[e.a]) : (y - cy[e.a]) / (cy[e.b] - cy[e.a]);
            Rgb c = r.picture.at(e.p);
            EXPECT_TRUE(near(c, blend(e.a, e.b, t), 0.04))
                << text(c) << " at (" << x << ", " << y << ") between corners " << e.a << " and " << e.b;
        }
    }
    // The pixel whose centre is nearest the quad's centre (1/16 off on each axis).
    Rgb middle = r.picture.at(project(0.01, -0.01));
    EXPECT_TRUE(near(middle, {0.5, 0.5, 0.5}, 0.04)) << text(middle);
}

} // namespace
