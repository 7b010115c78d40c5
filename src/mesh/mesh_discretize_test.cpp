// Triangle subdivision of a mesh into a point cloud.
#include <gtest/gtest.h>

#include "mesh/mesh_processor.h"
#include "mesh/test_support/mesh_fixtures.h"

namespace {

// A right triangle of area 2 and a unit square: the rows' areas add up to each polygon's area,
// centres lie in the polygon's plane with its normal and tag; the dimension keeps that many
// values from the front (8 outside 1 to 8).
TEST(MeshDiscretize, SubFacesCoverEachPolygonWithItsNormalAndTag) {
    MeshExt mesh;
    meshtest::setPoints(mesh, meshtest::pointsMap({vec(0, 0, 0), vec(2, 0, 0), vec(0, 2, 0), vec(0, 0, 5),
                                                   vec(1, 0, 5), vec(1, 1, 5), vec(0, 1, 5)}));
    meshtest::addPoly(mesh, {0, 1, 2}, 4);
    meshtest::addPoly(mesh, {3, 4, 5, 6}, 7);
    for (int dimension : {0, 9, 8, 4}) {
        MeshProcessor processor(mesh);
        VmapUniversal* cloud = processor.discretizePoints(0.3f, dimension, 0.5f);
        ASSERT_NE(cloud, nullptr);
        const int dim = dimension == 4 ? 4 : 8;
        EXPECT_EQ(cloud->dimension, dim);
        double area[2] = {0, 0};
        ASSERT_GT(cloud->size, 12u);
        for (uint64_t i = 0; i < cloud->size; ++i) {
            float row[8] = {};
            cloud->getTime(0.5f, i, row);
            const int which = row[2] == 5.0f ? 1 : 0;
            EXPECT_EQ(row[2], which ? 5.0f : 0.0f) << i;
            area[which] += row[3];
            if (dim == 8) {
                EXPECT_EQ(vec(row[4], row[5], row[6]), vec(0, 0, 1)) << i;
                EXPECT_EQ(row[7], which ? 7.0f : 4.0f) << i;
            }
        }
        EXPECT_NEAR(area[0], 2.0, 2e-3);
        EXPECT_NEAR(area[1], 1.0, 1e-3);
        delete cloud;
    }
}

// A mesh without polygons gives an empty cloud; a cell size that asks for too many rows none.
TEST(MeshDiscretize, EmptyMeshAndTinyCells) {
    MeshExt empty;
    VmapUniversal* none = MeshProcessor(empty).discretizePoints(0.5f, 3, 0.5f);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->size, 0u);
    delete none;

    MeshExt big;
    meshtest::setPoints(big, meshtest::pointsMap({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)}));
    meshtest::addPoly(big, {0, 1, 2});
    EXPECT_EQ(MeshProcessor(big).discretizePoints(0.0002f, 3, 0.5f), nullptr);
}

} // namespace
