// A clear pane placed through an instance, rendered by the built vornbench: the room of the window
// tests lit by the sun through its window, whose pane (a surface that passes every ray straight on)
// stands in the window as it is, through an instance of a group that holds it, or through an
// instance of a group that holds such an instance. The photon map shown directly must read the
// same in every region whichever way the pane got there: the traced photons that meet the pane are
// weighed at the floor behind it, where the connections from the sun land through it, and an
// instanced pane must be seen as one too (missed, the sun's patch behind it was counted again in
// its traced photons, and the interior read 1.40 of the plain pane's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exr_render.h"
#include "window_room.h"

namespace {

std::string const paneShape = "shape pane rectangle (2, 1, -1), (0, 0, 2), (0, 1, 0);\n"
                              "surface clear zeroTransparent2;\nblend paneBlend none;\n"
                              "shapeAdd pane, clear, paneBlend;\n";

struct Placing {
    const char* name;
    std::string pane;
};
std::vector<Placing> const placings = {
    {"as it stands", paneShape},
    {"through an instance", "group selectInstance 'window';\n" + paneShape +
                                "group select;\ninstanceAdd 'window', (0, 0, 0) @ <0, 0, 0>;\n"},
    {"through an instance of an instance",
     "sett instanceRecurse 3;\ngroup selectInstance 'window';\n" + paneShape +
         "group selectInstance 'frame';\ninstanceAdd 'window', (0, 0, 0) @ <0, 0, 0>;\n"
         "group select;\ninstanceAdd 'frame', (0, 0, 0) @ <0, 0, 0>;\n"},
    // A pane of unit height made in its group's own space, moved and stretched into the window:
    // the photons' hits on it come back through the placement.
    {"moved and stretched into the window",
     "group selectInstance 'window';\nshape pane rectangle (0, 0, 0), (0, 0, 1), (0, 1, 0);\n"
     "surface clear zeroTransparent2;\nblend paneBlend none;\nshapeAdd pane, clear, paneBlend;\n"
     "group select;\ninstanceAdd 'window', (2, 1, -1) @ <0, 0, 0> * (1, 1, 2);\n"},
};

std::string room(std::string const& pane) {
    return "sett imageSampler totalUniform 2;\npm globalBuild 3200000;\nsett recurse 9;\n" + pane +
           "shOb sky physky2 (-1, -1, 0), 3, 1, axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
           "light sun phySun sky, rectangle, 1000;\nlightAdd symbol sun;\n"
           "texture white color (0.75, 0.75, 0.75);\nsurface wall diffuse white, 10000;\n"
           "blend opaque total;\n" +
           windowRoomWalls + "camera perspective (64, 48), 35.2, (0, 1.6, -2.8) @ <0, 20, 0> * (1, -1, 1);\n";
}

// The mean of the three channels over a region given as fractions of the picture.
double regionMean(Picture const& p, double x0, double y0, double x1, double y1) {
    double sum = 0.0;
    int n = 0;
    for (int y = int(y0 * p.height); y < int(y1 * p.height); ++y)
        for (int x = int(x0 * p.width); x < int(x1 * p.width); ++x, ++n)
            sum += (p.at(x, y, 0) + p.at(x, y, 1) + p.at(x, y, 2)) / 3.0;
    return n ? sum / n : 0.0;
}

struct Region {
    const char* name;
    double x0, y0, x1, y1;
};
// The left wall, which sees the sky through the window; the wall below the window; the interior,
// where the sun's patch lies.
std::vector<Region> const regions = {
    {"left wall", 0.0, 0.0, 0.25, 0.67},
    {"below window", 0.8, 0.5, 1.0, 0.8},
    {"interior", 0.0, 0.0, 0.75, 1.0},
};

} // namespace

TEST(InstancedPane, ThePhotonMapBehindAnInstancedClearPaneReadsAsBehindThePaneItself) {
    TempDir dir("vornbench_gi_instanced_pane");
    std::vector<Picture> pictures(placings.size());
    for (size_t i = 0; i < placings.size(); ++i)
        ASSERT_TRUE(renderExr(dir, "pane" + std::to_string(i), room(placings[i].pane), pictures[i]))
            << placings[i].name;
    // The sun lights the room: the interior, where its patch lies, is well lit.
    ASSERT_GT(regionMean(pictures[0], 0.0, 0.0, 0.75, 1.0), 0.0);
    // The same photons from the same lights through a pane at the same place: the pictures agree
    // up to rounding in the instances' spaces (the photons' paths are the same ones).
    for (size_t i = 1; i < placings.size(); ++i)
        for (Region const& r : regions) {
            double const plain = regionMean(pictures[0], r.x0, r.y0, r.x1, r.y1);
            double const placed = regionMean(pictures[i], r.x0, r.y0, r.x1, r.y1);
            EXPECT_NEAR(placed / plain, 1.0, 0.01) << placings[i].name << ", " << r.name;
        }
}
