// The relocating serializer and the octree image: the scalar writers in both byte orders, images
// of built trees read back field by field under every layout, and hostile images refused.

#include "scene/octree_image.h"
#include "shapes/rebiner.h"
#include "scene/test_support/octree_scene.h"

#include <functional>
#include <map>

using namespace octree_test;

namespace {

// The bytes one scalar writer emits as a one-field record.
struct OneField {
    int kind; // 0 int, 1 address, 2 vector
};
// Only the member that f.kind selects is written; the others are ignored.
struct FieldRecord {
    OneField f;
    uint32_t i;
    uint64_t a;
    vec v;
};
// The casts and member types choose the writer's overload, so the record holds that one value and
// nothing around it.
void serializeRecord(Rebiner* r, FieldRecord const* rec) {
    if (rec->f.kind == 0)
        r->queue(int(rec->i));
    else if (rec->f.kind == 1)
        r->queue(static_cast<unsigned long>(rec->a));
    else
        r->queue(rec->v);
}

std::vector<unsigned char> writeOne(RebinerSettings const& s, FieldRecord const& rec) {
    Rebiner r;
    r.settings = s;
    // Counting comes first because write needs a buffer of the full size. The buffer starts
    // zeroed, and a failed write is reported here without ending the calling test.
    uint64_t n = r.count(&rec);
    std::vector<unsigned char> img(n);
    EXPECT_TRUE(r.write(&rec, img.data(), n, 0));
    return img;
}

} // namespace

TEST(Rebiner, ScalarWritersFollowTheByteOrder) {
    RebinerSettings le, be;
    be.byteOrder = 1;
    FieldRecord word{{0}, 0x11223344u, 0, vec()};
    EXPECT_EQ(writeOne(le, word), (std::vector<unsigned char>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(writeOne(be, word), (std::vector<unsigned char>{0x11, 0x22, 0x33, 0x44}));

    // An address of 16 bytes: eight zero bytes before the value most significant first, or
    // after it least significant first.
    RebinerSettings wide = be;
    // Only the size of an address changes here; the byte order is still the big-endian one copied
    // from be.
    wide.addressSize = 16;
    FieldRecord addr{{1}, 0, 0x0102030405060708ull, vec()};
    std::vector<unsigned char> want(8, 0);
    for (int i = 1; i <= 8; i++)
        want.push_back(static_cast<unsigned char>(i));
    EXPECT_EQ(writeOne(wide, addr), want);
    wide.byteOrder = 0;
    std::vector<unsigned char> wantLe;
    for (int i = 8; i >= 1; i--)
        wantLe.push_back(static_cast<unsigned char>(i));
    // The eight value bytes are already in place, lowest first, so growing to 16 adds the zeros
    // behind them.
    wantLe.resize(16, 0);
    EXPECT_EQ(writeOne(wide, addr), wantLe);

    // Four words per vector repeat z.
    RebinerSettings dev;
    dev.setDeviceLayout();
    FieldRecord v{{2}, 0, 0, vec(1.0f, 2.0f, 3.0f)};
    std::vector<unsigned char> img = writeOne(dev, v);
    // This has to stop the test on a mismatch, as the copy below reads 16 bytes from the image.
    ASSERT_EQ(img.size(), 16u);
    float f[4];
    std::memcpy(f, img.data(), 16);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 2.0f);
    EXPECT_EQ(f[2], 3.0f);
    EXPECT_EQ(f[3], 3.0f);
}

TEST(Rebiner, RelativeAddressesCountFromTheField) {
    Rebiner r;
    // The position is set by hand, with no image being written. The field lies at 100 + 0, so
    // offset 260 is 160 bytes ahead of it, on top of bit 63 for 8-byte pointers. With base 4096
    // the field's position plays no part: 4096 + 260 = 4356.
    r.addressBase = -1;
    r.imagePos = 100;
    r.recordSize = 0;
    EXPECT_EQ(r.offsetToAdress(260), (uint64_t(1) << 63) + 160);
    r.addressBase = 4096;
    EXPECT_EQ(r.offsetToAdress(260), 4356u);
}

namespace {

// A tree of small triangles with a few large ones that many leaves list.
struct ImageScene : OctScene {
    explicit ImageScene(uint32_t flags) {
        settings.flags = flags;
        settings.min_leaf_weight = 4.0f;
        // The fixed seed gives the same triangles for each layout and flag value, so a failure can
        // be repeated.
        prand g(7);
        for (int i = 0; i < 400; i++)
            smallTri(g, vec(g.randf() * 10, g.randf() * 10, g.randf() * 10), 0.6f);
        // These lie near y = 0, 4 and 8 and reach past the 10-unit box of the small ones, so they
        // cross many cells. That puts one shape into many lists, which the check for single
        // writing depends on.
        for (int i = 0; i < 3; i++)
            tri(vec(-1, float(i) * 4, -1), vec(11, float(i) * 4 + 0.5f, -1), vec(5, float(i) * 4, 11));
    }
};

std::vector<unsigned char> imageOf(Octree const& tree, RebinerSettings const& s, int32_t* status = nullptr) {
    RebinerGpu r;
    r.settings = s;
    wl_scene scene{&tree.core};
    uint64_t n = r.count(&scene);
    std::vector<unsigned char> img;
    // An error found while counting leaves the image empty and write is not called. An error from
    // write itself shows only in the status, since the buffer already has its size by then.
    if (r.status == 0 && n) {
        img.resize(n);
        r.write(&scene, img.data(), n, 0);
    }
    if (status) *status = r.status;
    return img;
}

// Compares the image's element with the tree's, and everything below it.
void compareElement(OctElement const* e, OctreeImage const& img, uint64_t at,
                    std::map<OctElement const*, uint64_t>& seen) {
    OctreeImage::Element const* ie = img.elementAt(at);
    ASSERT_NE(ie, nullptr);
    // Noted before going down, so that after the whole walk each element's offset can be looked up
    // when the face links are checked.
    seen[e] = at;
    EXPECT_EQ(std::memcmp(&ie->cube, &e->cube, sizeof(CubeTime)), 0);
    EXPECT_EQ(ie->kind, e->kind);
    // The image keeps one byte of depth, so level 256 would read back as 0 and only the low byte
    // can be compared.
    EXPECT_EQ(ie->level, uint8_t(e->level));
    EXPECT_EQ(ie->childIndex, e->childIndex);
    EXPECT_EQ(ie->listOffset != 0, e->hasList());
    std::vector<Shape*> list = listOf(e);
    ASSERT_EQ(ie->shapes.size(), list.size());
    for (size_t i = 0; i < list.size(); i++) {
        OctreeImage::Triangle const* t = img.triangleAt(ie->shapes[i]);
        ASSERT_NE(t, nullptr);
        // The cast holds because the scenes compared here contain triangles only.
        ShapeTriangle const* s = static_cast<ShapeTriangle const*>(list[i]);
        EXPECT_EQ(t->kind, s->id());
        // The object is stored as its plain address in this process, not as an offset into the
        // image.
        EXPECT_EQ(t->object, uint64_t(reinterpret_cast<uintptr_t>(s->object)));
        EXPECT_TRUE(t->a == s->c[0] && t->b == s->c[1] && t->c == s->c[2] && t->n == s->n);
        EXPECT_EQ(t->d, s->offset);
    }
    // Leaves stop here. The face links of cached leaves are not followed, as they name elements
    // reached through their own parents; the caller checks them once seen is complete.
    if (!e->isNode()) return;
    for (int i = 0; i < OctElement::slotsOf(e->kind); i++) {
        OctElement const* c = e->child(i);
        // A zero slot means no child. Offset 0 belongs to the scene record, so no element can have
        // it.
        ASSERT_EQ(ie->slots[size_t(i)] != 0, c != nullptr);
        if (c) compareElement(c, img, ie->slots[size_t(i)], seen);
    }
}

} // namespace

TEST(OctreeImage, WrittenAndReadBackUnderEveryLayout) {
    RebinerSettings plain, big, device, deviceBig, wide;
    big.byteOrder = 1;
    device.setDeviceLayout();
    deviceBig.setDeviceLayout();
    deviceBig.byteOrder = 1;
    wide.addressSize = 16;
    wide.alignPointer = 16;
    wide.byteOrder = 1;
    struct Case {
        char const* name;
        RebinerSettings s;
    } layouts[] = {{"plain", plain},
                   {"big-endian", big},
                   {"device", device},
                   {"device big-endian", deviceBig},
                   {"16-byte addresses", wide}};
    // Plain leaves, cached leaves with face links, and shape copies.
    for (uint32_t flags : {0u, 1u, 0x11u}) {
        ImageScene scene(flags);
        ASSERT_EQ(scene.build(2), 1);
        std::set<Shape const*> distinct;
        shapesBelow(scene.tree.rootElement(), distinct);
        for (Case const& c : layouts) {
            SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(flags));
            std::vector<unsigned char> bytes = imageOf(scene.tree, c.s);
            ASSERT_FALSE(bytes.empty());
            TextCatcher out;
            OctreeImage img;
            // The reader is given the same settings the image was written with; sizes, padding and
            // byte order all follow from them.
            ASSERT_TRUE(img.read(bytes.data(), bytes.size(), c.s, out)) << out.text_;
            EXPECT_EQ(std::memcmp(&img.cube, &scene.tree.core.cube, sizeof(CubeTime)), 0);
            EXPECT_TRUE(img.staticList.empty());
            std::map<OctElement const*, uint64_t> seen;
            compareElement(scene.tree.rootElement(), img, img.rootOffset, seen);
            // Each shape is written once, however many leaves list it.
            EXPECT_EQ(img.triangles.size(), distinct.size());
            // The root's parent is the sentinel; cached leaves' links name the same elements.
            OctreeImage::Element const* sentinel = img.elementAt(img.elementAt(img.rootOffset)->parent);
            ASSERT_NE(sentinel, nullptr);
            EXPECT_EQ(sentinel->kind, 0);
            for (auto const& kv : seen) {
                OctElement const* e = kv.first;
                // Only cached leaves carry the six face links; in a node the same slots are
                // children, already compared.
                if (e->kind != OctElement::kindCached) continue;
                OctreeImage::Element const* ie = img.elementAt(kv.second);
                for (int f = 0; f < 6; f++) {
                    OctElement const* l = e->child(f);
                    // A link must be null or name an element reached from the root. For any other
                    // element seen.at throws, which fails the test.
                    EXPECT_EQ(ie->slots[size_t(f)], l ? seen.at(l) : 0u) << f;
                }
            }
            // With the plain layout the stored list offset is the element's own.
            if (c.s == plain) {
                for (auto const& kv : seen)
                    EXPECT_EQ(img.elementAt(kv.second)->listOffset, kv.first->listOffset);
            }
        }
    }
}

TEST(OctreeImage, ShapesThatCannotBeWrittenFailTheImage) {
    OctScene scene;
    scene.tri(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    // The plane has no written form. The empty result shows that the error came up during
    // counting, before any buffer was made.
    scene.add<StaticPlane>(-1.0f);
    ASSERT_EQ(scene.build(), 1);
    int32_t status = 0;
    EXPECT_TRUE(imageOf(scene.tree, RebinerSettings(), &status).empty());
    EXPECT_EQ(status, Rebiner::errorShape);

    // A tree without shapes lists none.
    OctScene empty;
    // An empty tree still yields a readable image with its scene and tree records, and the status
    // from the failed image above is overwritten.
    ASSERT_EQ(empty.build(), 1);
    std::vector<unsigned char> bytes = imageOf(empty.tree, RebinerSettings(), &status);
    EXPECT_EQ(status, 0);
    TextCatcher out;
    OctreeImage img;
    ASSERT_TRUE(img.read(bytes.data(), bytes.size(), RebinerSettings(), out)) << out.text_;
    EXPECT_TRUE(img.triangles.empty());
}

TEST(OctreeImage, HostileImagesAreRefused) {
    ImageScene scene(1);
    ASSERT_EQ(scene.build(), 1);
    RebinerSettings s;
    std::vector<unsigned char> good = imageOf(scene.tree, s);
    ASSERT_FALSE(good.empty());
    // The intact image is read once to learn where its records lie; the cases below use those
    // offsets to pick the bytes they spoil.
    OctreeImage ref;
    TextCatcher ok;
    ASSERT_TRUE(ref.read(good.data(), good.size(), s, ok));
    OctreeImage::Element const* root = ref.elementAt(ref.rootOffset);
    // The root must be a node, because one case overwrites its first child slot.
    ASSERT_TRUE(root->kind < 16);
    uint64_t leafWithList = 0;
    // Kinds from 16 up are leaves here. The first one with a list is taken, and 0 means none was
    // found.
    for (OctreeImage::Element const& e : ref.elements)
        if (e.listOffset && !leafWithList && e.kind >= 16) leafWithList = e.offset;
    ASSERT_NE(leafWithList, 0u);
    // Writes in the machine's own byte order, which is what the default settings use.
    auto put64 = [](std::vector<unsigned char>& b, uint64_t at, uint64_t v) {
        std::memcpy(b.data() + at, &v, 8);
    };

    // The offsets follow the default layout. In the tree record the cube takes 32 bytes, the
    // static list's address is at 32 and the root's at 40. In an element the cube is followed by
    // the parent at 32, the kind at 40, depth at 41, child index at 42, list byte at 43 and, after
    // padding, the first slot at 48.
    struct Case {
        char const* name;
        std::function<void(std::vector<unsigned char>&)> spoil;
        char const* message;
    } cases[] = {
        {"cut short", [&](std::vector<unsigned char>& b) { b.resize(b.size() - 9); }, "past the end"},
        {"octree address beyond the end", [&](std::vector<unsigned char>& b) { put64(b, 0, b.size() + 8); },
         "octree address out of the image"},
        {"root address beyond the end",
         [&](std::vector<unsigned char>& b) { put64(b, ref.treeOffset + 40, 1ull << 40); },
         "root address out of the image"},
        {"unknown element kind", [&](std::vector<unsigned char>& b) { b[ref.rootOffset + 40] = 99; },
         "unknown element kind"},
        {"child pointing back at its node",
         [&](std::vector<unsigned char>& b) { put64(b, ref.rootOffset + 48, ref.rootOffset); },
         "reached twice"},
        {"list offset out of its record", [&](std::vector<unsigned char>& b) { b[leafWithList + 43] = 200; },
         "list offset does not match"},
        {"shape address into an element",
         [&](std::vector<unsigned char>& b) {
             // The byte at 43 tells where the list starts, so this replaces the first shape
             // address. The root's offset lies inside the image but belongs to an element.
             put64(b, leafWithList + b[leafWithList + 43], ref.rootOffset);
         },
         "shape address out of the image"},
        {"list without its end",
         [&](std::vector<unsigned char>& b) {
             // Filling up to the image's end leaves no zero address that could close the list.
             for (uint64_t i = leafWithList + b[leafWithList + 43]; i < b.size(); i++)
                 b[i] = 0xff;
         },
         "without its end"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils a fresh copy, so damage from one does not reach the next.
        std::vector<unsigned char> b = good;
        c.spoil(b);
        TextCatcher out;
        OctreeImage img;
        EXPECT_FALSE(img.read(b.data(), b.size(), s, out));
        // Searching backwards from position 0 matches only at the very start, so the refusal must
        // be the first thing printed.
        EXPECT_EQ(out.text_.rfind("!!! Octree image refused: ", 0), 0u) << out.text_;
        EXPECT_NE(out.text_.find(c.message), std::string::npos) << out.text_;
    }
    // Layout settings that no writer uses are refused before any byte is read.
    RebinerSettings odd;
    // The bytes are the intact ones, so only the alignment of 3 can cause the refusal.
    odd.alignPointer = 3;
    TextCatcher out;
    OctreeImage img;
    EXPECT_FALSE(img.read(good.data(), good.size(), odd, out));
    EXPECT_NE(out.text_.find("layout settings"), std::string::npos);
}
