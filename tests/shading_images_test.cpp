// Surfaces that read the lights or the side of a hit, rendered by the built vornbench: the map
// and toon surfaces take the direction of lights that stand at a place, the two-sided surface
// switch of a mesh shades each side with its own material under a light, and a polygon that may
// never be double-sided is not seen from behind whatever its material says.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"

namespace {

class ShadingImages : public testing::Test {
protected:
    // Renders the script with the picture's output line; false when it did not run clean.
    bool render(std::string const& text, const char* name, Image& picture) {
        std::string script = dir.path() + "/" + name + ".vs";
        std::ofstream(script) << text << "sett outputTo \"" << name << ".png\";\nrender;\n";
        ProgramRun run = runVornbench(dir.path(), script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        bool loaded = loadPng(dir.path() + "/" + name + ".png", picture);
        EXPECT_TRUE(loaded) << name;
        return run.status == 0 && loaded;
    }

    TempDir dir{"vornbench_shading"};
};

// A wall at z = 0 seen from z = 10 (64 x 48 pixels, focal length 40: a pixel is a quarter unit),
// a point light with fall-off 2 units in front of its middle. Along the middle row the wall point
// x lies at distance d = sqrt(4 + x^2) from the light, at cosine 2 / d.
constexpr double lightHeight = 2.0;
const char* const wallView =
    "objectAdd wall (0, 0, 0), (0, 0, 1), SURFACE, opaque;\n"
    "camera perspective (64, 48), 40, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n";
double wallX(int column) {
    return (column + 0.5 - 32) * 10.0 / 40.0;
}

std::string withSurface(std::string text, const char* surface) {
    return text.replace(text.find("SURFACE"), 7, surface);
}

// The light's power 4 pi x 4 x 0.5 gives, with the unit response of the map surfaces (no
// cosine), 0.5 x 4 / d^2 at the wall.
const char* const pointLight = "lightAdd fadePoint (0, 0, 2), (25.132741, 25.132741, 25.132741);\n";
// The surfaces: a unit shade map and reflect map (a white one-pixel bitmap, a white texture) and
// a toon surface.
const char* const surfaces =
    "bitmap one, floatRgba, (1, 1); bitmapOp one, clear, (1, 1, 1);\ntexture white color (1, 1, 1);\n"
    // Toon: green above cosine 0.8, blue above 0.3, red below; no outline, shadow or highlight.
    "surface toon cell (0, 1, 0), 0.8, (0, 0, 1), 0.3, (1, 0, 0), (0.2, 0.2, 0.2), -1, (0, 0, 0), -1, 0;\n"
    "surface smap shadeMap white, one;\nsurface rmap reflectMap white, one;\nblend opaque total;\n";

// Each map surface lights the wall by the light's direction from the point: the shade map adds
// the light's irradiance (here 2 / d^2) where the light is in front, the reflect map where its
// mirror direction leaves toward the eye, and the toon surface picks its band by the cosine.
TEST_F(ShadingImages, MapAndToonSurfacesTakeTheDirectionOfAPointLight) {
    Image toon, smap, rmap;
    render(std::string(surfaces) + pointLight + withSurface(wallView, "toon"), "toon", toon);
    render(std::string(surfaces) + pointLight + withSurface(wallView, "smap"), "smap", smap);
    render(std::string(surfaces) + pointLight + withSurface(wallView, "rmap"), "rmap", rmap);
    if (HasFailure()) return;
    for (int column : {32, 36, 40, 48, 60}) {
        double x = wallX(column), d2 = lightHeight * lightHeight + x * x,
               cosine = lightHeight / std::sqrt(d2);
        Rgb t = toon.at({column, 24}), s = smap.at({column, 24});
        SCOPED_TRACE("x = " + std::to_string(x));
        EXPECT_NEAR(s.r, 0.5 * 4 / d2, 0.01) << "the shade map shows the light's irradiance";
        Rgb band = cosine > 0.8 ? Rgb{0, 1, 0} : cosine > 0.3 ? Rgb{0, 0, 1} : Rgb{1, 0, 0};
        EXPECT_NEAR(t.r, band.r, 0.01);
        EXPECT_NEAR(t.g, band.g, 0.01);
        EXPECT_NEAR(t.b, band.b, 0.01);
    }
    // Light and eye both stand on the wall's axis: the mirror direction leaves toward the eye at
    // the middle, where the reflect map shows the light as the shade map does.
    EXPECT_NEAR(rmap.at({32, 24}).r, smap.at({32, 24}).r, 0.01);
    EXPECT_GT(rmap.at({32, 24}).r, 0.4);
}

// A triangle whose tags map gives its front tag 0 (green) and its back tag 1 (red), lit from the
// side it is seen from: the front shows green and the back red, equally bright, each lit as
// its own material is.
TEST_F(ShadingImages, TheTwoSidedSurfaceSwitchShadesEachSideWithItsMaterialUnderALight) {
    auto scene = [](int side) {
        std::string z = std::to_string(8 * side), eye = std::to_string(10 * side),
                    look = std::to_string(-side);
        return "vertexMap pts,3; vertexData pts,0,{-2,-2,0, 2,-2,0, 0,2,0};\n"
               "vertexMap sides,2; vertexData sides,0,{0,1};\n"
               "mesh tri; meshOp tri,points,pts; meshAddPoly tri,0,{0,1,2},0,0x4;\n"
               "material green; materialSet green color (0, 1, 0); meshOp tri,tag,0,material,green;\n"
               "material red; materialSet red color (1, 0, 0); meshOp tri,tag,1,material,red;\n"
               "meshOp tri,tagsMap,sides;\n"
               "group select 'a'; group attachSet mesh tri; group select;\n"
               "background color (0, 0, 0);\n"
               "lightAdd fadePoint (0, 0, " +
               z +
               "), (400, 400, 400);\n"
               "camera perspective (32, 24), 40, (0, 0, " +
               eye + ") @ axes((1, 0, 0), (0, -1, 0), (0, 0, " + look + "));\n";
    };
    Image front, back;
    render(scene(1), "front", front);
    render(scene(-1), "back", back);
    if (HasFailure()) return;
    Rgb f = front.at({16, 12}), b = back.at({16, 12});
    EXPECT_GT(f.g, 0.2) << "the front is lit";
    EXPECT_LT(f.r + f.b, 0.02) << "and green";
    EXPECT_GT(b.r, 0.2) << "the back is lit";
    EXPECT_LT(b.g + b.b, 0.02) << "and red";
    EXPECT_NEAR(f.g, b.r, 0.02) << "both sides alike";
}

// A triangle seen from behind, with materials that ask for double-sided geometry (bit 0x20000 of
// the back-side flags, or shading flags that make it double-sided by themselves): flagged 0x80,
// the polygon stays single-sided and shows the background; without the flag it shows.
TEST_F(ShadingImages, APolygonThatIsNeverDoubleSidedIsNotSeenFromBehind) {
    for (const char* backSide : {"0x2003f", "0x3f"}) {
        for (const char* polygonFlags : {"0x80", "0"}) {
            SCOPED_TRACE(std::string("back-side flags ") + backSide + ", polygon flags " + polygonFlags);
            Image picture;
            render(
                std::string("vertexMap pts,3; vertexData pts,0,{-2,-2,0, 2,-2,0, 0,2,0};\n"
                            "mesh tri; meshOp tri,points,pts; meshAddPoly tri,0,{0,2,1},0,") +
                    polygonFlags +
                    ";\nmaterial green; materialSet green color (0, 1, 0); materialSet green backSideFlags " +
                    backSide +
                    "; meshOp tri,tag,0,material,green;\n"
                    "group select 'a'; group attachSet mesh tri; group select;\n"
                    "background color (0, 0, 0);\nlightAdd fadePoint (0, 0, 8), (400, 400, 400);\n"
                    "camera perspective (32, 24), 40, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, "
                    "-1));\n",
                "sides", picture);
            if (HasFailure()) return;
            Rgb middle = picture.at({16, 12});
            if (std::string(polygonFlags) == "0x80")
                EXPECT_EQ(middle.r + middle.g + middle.b, 0.0) << "the background shows through";
            else
                EXPECT_GT(middle.g, 0.1) << "the double-sided polygon shows its back";
        }
    }
}

} // namespace
