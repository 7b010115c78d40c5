// The GI cache file through the scene: what a frame built (photon maps, filters, irradiance
// samples) comes back equal from the file, and files that are not whole or not ours are
// refused with a message, leaving the scene's maps as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "cext/test_support/file_system_test.h"
#include "core/test_support/temp_dir.h"
#include "gi/irradiance_octree.h"
#include "gi/photon_map_builder.h"
#include "gi/test_support/photon_scene.h"

namespace {

// The instance's registry gets the file-system module while a test runs.
class GiCacheFile : public FileSystemTest {
protected:
    void SetUp() override {
        registry = &winstance::mods;
        FileSystemTest::SetUp();
    }
};

using PhotonKey = std::tuple<float, float, float, float, float, float, int, int, int>;

std::vector<PhotonKey> photonsOf(PhotonMap const& m) {
    std::vector<PhotonKey> out;
    m.forEachPhoton([&](Photon* p) {
        out.emplace_back(p->position.x, p->position.y, p->position.z, p->power.r, p->power.g, p->power.b,
                         p->normal[0], p->normal[1], p->normal[2]);
    });
    std::sort(out.begin(), out.end());
    return out;
}

std::string bytesOf(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scene whose frame left photon maps and irradiance samples.
struct BuiltScene {
    BuiltScene() : ps(2) {
        ps.settings().global.photons = 5000;
        ps.enclosure(3.0f);
        ps.add(pointLight(ps.lights, vec(0.2f, 0.1f, -0.3f), rgb(1, 2, 3)));
        EXPECT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1);
        IrradianceOctree& tree = ps.scene().irradianceTree();
        tree.initSceneCube(Cube(vec(-3, -3, -3), vec(3, 3, 3)), 2);
        tree.resetTree();
        for (int i = 0; i < 50; i++) {
            illumdata d;
            d.position = vec(0.1f * i - 2.5f, 0.5f, 1.0f);
            d.normal = vec(0, 0, 1);
            d.radius = 0.05f * (i % 7 + 1);
            d.irradiance = rgb(i, 1, 2);
            // Every gradient set: a vector left as the stack had it may be not a number, which
            // the loader rightly refuses.
            for (int c = 0; c < 3; c++)
                d.rotGrad[c] = d.transGrad[c] = vec(0, 0, 0);
            d.transGrad[0] = vec(1, 0, i);
            tree.add_sample(0, d.position, &d);
        }
        ps.data().filters.global.radius = 0.25f;
        ps.data().filters.smoothPrecachedIndirect.radius = 0.75f;
    }
    PhotonScene ps;
};

TEST_F(GiCacheFile, AFrameComesBackEqualFromTheFile) {
    TempDir dir;
    BuiltScene built;
    for (int withKd : {1, 0}) {
        SCOPED_TRACE(withKd);
        std::string file = dir.path("cache" + std::to_string(withKd) + ".gi");
        ASSERT_EQ(built.ps.scene().saveGis(file.c_str(), withKd ? 0xFFFF : 0xFFFE), 1)
            << built.ps.run.out.take();
        std::string bytes = bytesOf(file);
        ASSERT_GT(bytes.size(), 8u);
        EXPECT_EQ(bytes.substr(0, 8), "VORNgisF");
        PhotonScene fresh(2);
        ASSERT_EQ(fresh.scene().loadGis(file.c_str(), fresh.view()), 1);
        std::string text = fresh.run.out.take();
        EXPECT_NE(text.find("*** Loaded GI file '" + file + "'"), std::string::npos) << text;
        EXPECT_EQ(text.find("Rebuilding KD") != std::string::npos, withKd == 0) << text;
        EXPECT_EQ(photonsOf(fresh.data().global), photonsOf(built.ps.data().global));
        EXPECT_EQ(photonsOf(fresh.data().globalIndirect), photonsOf(built.ps.data().globalIndirect));
        EXPECT_TRUE(fresh.data().caustics.empty());
        EXPECT_EQ(fresh.data().filters.global.radius, 0.25f);
        EXPECT_EQ(fresh.data().filters.smoothPrecachedIndirect.radius, 0.75f);
        EXPECT_EQ(fresh.data().filters.stale, 0) << "loaded filters are not sized again";
        EXPECT_EQ(fresh.scene().irradianceTree().sampleCount(), 50u);
        // The loaded tree answers searches as the original does.
        RayRoot root;
        root.init(0, 1);
        RayCore ray{};
        ray.root = &root;
        ray.hitPoint = vec(0.5f, 0.5f, 2.9f);
        ray.Ng = ray.N = ray.Ns = vec(0, 0, -1);
        PhotonSearchInfo search;
        search.defaults();
        search.radius = 0.5f;
        rgb a(0, 0, 0), b(0, 0, 0);
        built.ps.data().global.globalSearch(&a, ray, search);
        fresh.data().global.globalSearch(&b, ray, search);
        EXPECT_GT(a.g, 0.0f);
        EXPECT_NEAR(a.g, b.g, 1e-5f * a.g);
    }
}

TEST_F(GiCacheFile, FilesThatAreNotWholeOrNotOursAreRefused) {
    TempDir dir;
    BuiltScene built;
    std::string good = dir.path("good.gi");
    ASSERT_EQ(built.ps.scene().saveGis(good.c_str(), 0xFFFF), 1);
    std::string bytes = bytesOf(good);
    // The "PHOT" hunk starts after the tags and the "IRGR" hunk.
    size_t phot = bytes.find("PHOT");
    ASSERT_NE(phot, std::string::npos);
    std::string photCountClaimsBillions = bytes;
    photCountClaimsBillions[phot + 12 + 64] = 0x7f; // the global map's photon count, high byte
    // Values of no number: the global map's first photon's red power, the first search radius.
    const std::string nan("\x7f\xc0\0\0", 4);
    std::string photonOfNoNumber = bytes, radiusOfNoNumber = bytes;
    photonOfNoNumber.replace(phot + 12 + 64 + 16, 4, nan);
    radiusOfNoNumber.replace(phot + 12, 4, nan);
    std::string unknownHunk =
        bytes.substr(0, phot) + std::string("XTRA\0\0\0\0\0\0\0\4abcd", 16) + bytes.substr(phot);
    // An energy hunk for a default group of a billion objects, which this scene does not have.
    size_t nrgy = bytes.find("NRGY");
    ASSERT_NE(nrgy, std::string::npos);
    std::string group = std::string("\0\0\0\0\0\0\0\x11\0\0\0\0\0\x40\0\0\0", 17) + std::string(8, '\0');
    std::string energyBody = group + std::string(8, '\0');
    std::string energyLength(8, '\0');
    energyLength[7] = char(energyBody.size());
    std::string foreignEnergy =
        bytes.substr(0, nrgy + 4) + energyLength + energyBody + bytes.substr(nrgy + 4 + 8 + 8);
    struct Case {
        char const* what;
        std::string content;
        char const* message;
    } const cases[] = {
        {"writing never finished", "BAD_" + bytes.substr(4), "**! Bad file format ("},
        {"another format", bytes.substr(0, 4) + "gisG" + bytes.substr(8), "**! Bad file version ("},
        {"cut inside the photon maps", bytes.substr(0, phot + 200), "**! GI file truncated"},
        {"a photon count beyond the data", photCountClaimsBillions, "**! Hunk "},
        {"a photon of no number", photonOfNoNumber,
         "**! Bad GI file '%': a photon's power or place is not a finite number"},
        {"a search radius of no number", radiusOfNoNumber,
         "**! Bad GI file '%': a photon search radius is not a finite number"},
        {"an unknown hunk", unknownHunk, "**! Unknown GI file hunk /4"},
        {"not there", "", "**! Global illumination file '"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = dir.path("bad.gi");
        std::remove(file.c_str());
        if (!c.content.empty()) {
            ASSERT_TRUE(dir.write("bad.gi", c.content));
        }
        PhotonScene target(1);
        // What the scene holds before the load stays when the photon body is refused.
        target.data().global.startCollecting();
        Photon* p = target.data().global.allocPackPhoton();
        vec up(0, 0, 1);
        p->set(vec(7, 7, 7), rgb(1, 1, 1), &up);
        target.data().buildTree(&target.data().global, target.view());
        EXPECT_EQ(target.scene().loadGis(file.c_str(), target.view()), 0);
        std::string text = target.run.out.take();
        std::string message = c.message;
        if (message.find('%') != std::string::npos) message.replace(message.find('%'), 1, file);
        EXPECT_NE(text.find(message), std::string::npos) << text;
        EXPECT_NE(text.find("**! Cannot load GI file '"), std::string::npos) << text;
        EXPECT_EQ(target.data().global.photonCount, 1u);
    }
    // Energy records of another scene: the load stops at the energy hunk.
    {
        ASSERT_TRUE(dir.write("foreign.gi", foreignEnergy));
        PhotonScene target(1);
        EXPECT_EQ(target.scene().loadGis(dir.path("foreign.gi").c_str(), target.view()), 0);
        std::string text = target.run.out.take();
        EXPECT_NE(text.find("**! Hunk /33 misaligned"), std::string::npos) << text;
        EXPECT_NE(text.find("**! Cannot load GI file '"), std::string::npos) << text;
    }
    // Cut right after a complete hunk: what is there loads.
    size_t afterIrradiance = phot;
    ASSERT_TRUE(dir.write("short.gi", bytes.substr(0, afterIrradiance)));
    PhotonScene fresh(1);
    EXPECT_EQ(fresh.scene().loadGis(dir.path("short.gi").c_str(), fresh.view()), 1);
    EXPECT_EQ(fresh.scene().irradianceTree().sampleCount(), 50u);
    EXPECT_TRUE(fresh.data().global.empty());
}

TEST_F(GiCacheFile, AFileThatCannotBeWrittenIsSaid) {
    BuiltScene built;
    EXPECT_EQ(built.ps.scene().saveGis("/nonexistent-dir/x.gi", 0xFFFF), 0);
    EXPECT_NE(built.ps.run.out.take().find("!!! Cannot create GI file '/nonexistent-dir/x.gi'"),
              std::string::npos);
    EXPECT_EQ(built.ps.scene().saveGis("/dev/full", 0xFFFF), 0);
    EXPECT_NE(built.ps.run.out.take().find("!!! Cannot save GI file '/dev/full'"), std::string::npos);
}

} // namespace
