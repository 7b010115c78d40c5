// The groups' energy grids through the GI file's energy hunk body: what is written reads back
// equal into the same scene, the bytes follow the stored layout, and hostile bodies are refused
// without leaving half-read grids behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "scene/test_support/test_shape.h"
#include "surfaces/surface.h"

namespace {

// A surface that keeps its grid in the default stream form.
class GridSurface : public Surface {
public:
    int nrgHandle(NrgHandleInfo& info) override {
        return info.mode == NrgHandleInfo::opPrepare ? 1 : nrgHandleDefaultIo(info);
    }
};

ShapeObject* nthObject(ObjectHolder* g, int n) {
    MultiAllocatorSmallBase::Pointer p;
    if (!g->objects.init_firstl(&p)) return nullptr;
    ShapeObject* o = g->objects.current(&p);
    for (int i = 0; i < n && o; ++i)
        o = g->objects.next(&p);
    return o;
}

EnergyRecord* recordOf(ShapeObject* o) {
    auto* x = static_cast<ShapeObjectExtras*>(o->extras);
    return x ? x->energy : nullptr;
}

// Big-endian byte writers for hand-made bodies.
void put64(std::string& s, uint64_t v) {
    for (int i = 7; i >= 0; --i)
        s += char((v >> (8 * i)) & 0xff);
}
void put32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        s += char((v >> (8 * i)) & 0xff);
}

class EnergyHunk : public ScriptFilesTest {
protected:
    SceneHolder& sh() { return w->scene()->sh(); }

    // The default group with five objects (colours on 1 and 3), "second" with two (colours on
    // 0), and "plain" with one object and no colours.
    void fill() {
        ObjectHolder* def = sh().uh();
        for (int i = 0; i < 5; ++i)
            ASSERT_NE(def->addObject(&shapes[i], &surface, nullptr, 0), nullptr);
        colour(def, 1, 2, 3, 0.5f);
        colour(def, 3, 1, 1, -7.25f);
        ObjectHolder* second = sh().get_oh_safe("second", nullptr, 0);
        for (int i = 5; i < 7; ++i)
            ASSERT_NE(second->addObject(&shapes[i], &surface, nullptr, 0), nullptr);
        colour(second, 0, 4, 1, 100.0f);
        ObjectHolder* plain = sh().get_oh_safe("plain", nullptr, 0);
        ASSERT_NE(plain->addObject(&shapes[7], &surface, nullptr, 0), nullptr);
    }
    // Gives object n of the group a w x h grid whose cells count up from base.
    static void colour(ObjectHolder* g, int n, int w, int h, float base) {
        ShapeObject* o = nthObject(g, n);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(g->allocObjectExtras(o, USES_ENERGY_GRID, nullptr), 1);
        EnergyRecord* e = recordOf(o);
        auto* c = static_cast<rgb*>(g->energy.allocAligned(sizeof(rgb) * w * h, 8));
        for (int i = 0; i < w * h; ++i)
            c[i] = rgb(base + i, base - i, base * i);
        e->width = w;
        e->height = h;
        e->colours = c;
    }
    // Every grid of the scene, group by group, object by object ("-" for none).
    std::vector<std::vector<float>> grids() {
        std::vector<std::vector<float>> out;
        for (auto* e = sh().firstGroup(); e; e = e->next)
            for (int n = 0; ShapeObject* o = nthObject(e->group, n); ++n) {
                EnergyRecord* r = recordOf(o);
                out.emplace_back();
                if (!r || !r->colours) continue;
                out.back().push_back(float(r->width));
                out.back().push_back(float(r->height));
                auto* c = static_cast<rgb const*>(r->colours);
                for (int i = 0; i < r->width * r->height; ++i) {
                    out.back().push_back(c[i].r);
                    out.back().push_back(c[i].g);
                    out.back().push_back(c[i].b);
                }
            }
        return out;
    }
    void dropAll() {
        for (auto* e = sh().firstGroup(); e; e = e->next)
            e->group->removeNrgCache();
    }

    std::string path(const char* name) { return dir + "/" + name; }
    std::string save() {
        cext_object* s = cext_fopen(path("body").c_str(), "wb");
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(sh().save(s, 0), 1);
        EXPECT_EQ(fcloseChecked(s), 0);
        std::ifstream in(path("body"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int load(std::string const& bytes) {
        std::ofstream(path("in"), std::ios::binary) << bytes;
        cext_object* s = cext_fopen(path("in").c_str(), "rb");
        EXPECT_NE(s, nullptr);
        int r = sh().load(s, 0);
        fclose(s);
        return r;
    }

    TestShape shapes[8];
    GridSurface surface;
};

TEST_F(EnergyHunk, ASceneWithoutColoursWritesOnlyTheEndMark) {
    ASSERT_NE(sh().uh()->addObject(&shapes[0], &surface, nullptr, 0), nullptr);
    std::string body = save();
    EXPECT_EQ(body, std::string(8, '\0'));
    EXPECT_EQ(load(body), 1);
}

TEST_F(EnergyHunk, GridsWrittenReadBackEqualInTheStoredLayout) {
    fill();
    auto before = grids();
    std::string body = save();

    // The default group's hunk: length, empty name, count 5, index 1 and its record, index 3
    // and its record, end mark 5.
    std::string group;
    group += '\0';
    put64(group, 5);
    put64(group, 1);
    group += char(1);
    put32(group, 2);
    put32(group, 3);
    for (int i = 0; i < 6; ++i)
        for (float f : {0.5f + i, 0.5f - i, 0.5f * i}) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put32(group, bits);
        }
    put64(group, 3);
    group += char(1);
    put32(group, 1);
    put32(group, 1);
    for (float f : {-7.25f, -7.25f, -0.0f}) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(group, bits);
    }
    put64(group, 5);
    std::string first;
    put64(first, group.size());
    first += group;
    ASSERT_GE(body.size(), first.size());
    EXPECT_EQ(body.substr(0, first.size()), first);
    EXPECT_EQ(body.substr(first.size() + 8, 7), std::string("second\0", 7)) << "the named group follows";
    EXPECT_EQ(body.find("plain"), std::string::npos) << "a group without colours writes nothing";
    EXPECT_EQ(body.substr(body.size() - 8), std::string(8, '\0'));

    dropAll();
    EXPECT_NE(grids(), before);
    ASSERT_EQ(load(body), 1);
    EXPECT_EQ(grids(), before);
}

// Bodies that do not fit the scene or could not have been written: each is refused, and the
// group it stopped in keeps no energy.
TEST_F(EnergyHunk, HostileBodiesAreRefused) {
    fill();
    std::string body = save();
    size_t const groupLength = 0, count = 9, firstRecord = 25, width = firstRecord + 1;
    auto with = [&](size_t at, std::string const& bytes) {
        std::string b = body;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    std::string big, huge, longer, noName;
    put64(big, 6);
    put32(huge, 0x7fffffff);
    put32(huge, 0x7fffffff);
    put64(longer, body.size());
    noName = std::string(8, '\0');
    noName[7] = 40;
    noName += std::string(40, 'x');
    struct {
        char const* what;
        std::string bytes;
        bool groupsKept; // both groups were read whole before the fault
    } const cases[] = {
        {"an object count the group does not have", with(count, big), false},
        {"a grid larger than the file", with(width, huge), false},
        {"a record marker other than 1", with(firstRecord, std::string(1, '\2')), false},
        {"cut inside a record", body.substr(0, firstRecord + 20), false},
        {"a group hunk longer than the file", with(groupLength, longer), false},
        {"a group hunk too short for its records", with(groupLength + 7, std::string(1, '\x20')), false},
        {"a name without its end", noName, false},
        {"no end mark", body.substr(0, body.size() - 8), true},
    };
    for (auto const& c : cases) {
        dropAll();
        EXPECT_EQ(load(c.bytes), 0) << c.what;
        EXPECT_EQ(nthObject(sh().uh(), 1)->hasNrgColors(), c.groupsKept) << c.what;
        EXPECT_EQ(sh().uh()->energy.getCount() != 0, c.groupsKept) << c.what;
        EXPECT_EQ(nthObject(sh().get_oh("second"), 0)->hasNrgColors(), c.groupsKept) << c.what;
    }

    // A group the scene no longer has is passed over.
    dropAll();
    std::string renamed = body;
    renamed.replace(renamed.find("second"), 6, "sixth_");
    EXPECT_EQ(load(renamed), 1);
    EXPECT_TRUE(nthObject(sh().uh(), 3)->hasNrgColors());
    EXPECT_FALSE(nthObject(sh().get_oh("second"), 0)->hasNrgColors());
}

// A width and height whose cell count times twelve wraps round 64 bits to a few kilobytes must
// not pass the size check and get a grid of those few kilobytes.
TEST_F(EnergyHunk, AGridSizeThatWrapsRoundIsRefusedBeforeAnythingIsAllocated) {
    ObjectHolder* g = sh().uh();
    ShapeObject* o = g->addObject(&shapes[0], &surface, nullptr, 0);
    ASSERT_NE(o, nullptr);
    std::string record(1, '\1');
    put32(record, 715862424u);
    put32(record, 2147380029u); // 715862424 x 2147380029 x 12 = 11936 modulo 2^64
    record += std::string(11936, '\0');
    std::ofstream(path("record"), std::ios::binary) << record;
    cext_object* s = cext_fopen(path("record").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    NrgHandleInfo info{NrgHandleInfo::opRead, g, s, o};
    EXPECT_EQ(Surface::nrgHandleDefaultIo(info), 0);
    fclose(s);
    EXPECT_EQ(g->energy.getCount(), 0u);
}

} // namespace
