#include "lightwave/object/lwo2_textures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/bitmap_compression_settings.h"
#include "bitmap/bitmap_types.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_clip.h"
#include "lightwave/object/lwo2_surface.h"
#include "shading/mapping.h"
#include "shading/shader_compile_context.h"
#include "shading/test_support/borrowed_vmap.h"
#include "shading/texture.h"
#include "scene/bitmap_holder.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// A group that has one UV map, "TXUV:uvs", one weight map, "WGHT:w", and vertex colours:
// "RGBA:paint", "RGB :paint" and "RGB :shade" (one triangle's corners).
class Group : public MShaderCompileContext {
public:
    explicit Group(MultiByteVornAllocator* a) : MShaderCompileContext(a) {}
    VmapNDim const* findStaticVmap(char const* name, int linkFlags) const override {
        lastFlags = linkFlags;
        if (std::strcmp(name, "TXUV:uvs") == 0 || std::strcmp(name, "WGHT:w") == 0) return &map;
        if (std::strcmp(name, "RGBA:paint") == 0) return &rgbaMap;
        if (std::strcmp(name, "RGB :paint") == 0 || std::strcmp(name, "RGB :shade") == 0) return &rgbMap;
        return nullptr;
    }
    VmapNDim map;
    float corners[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
    BorrowedVmap rgbaMap{3, 4, 3, corners};
    BorrowedVmap rgbMap{3, 3, 3, corners};
    mutable int lastFlags = -1;
};

// A host that hands out a 2 x 2 image of one colour for every clip.
class OneColourHost : public LwPlugin {
public:
    int link(const int*) override { return 1; }
    void destroy() override {}
    const char* name() override { return "host"; }
    const char* description(char*) override { return ""; }
    Bitmap* bitmap(const char*, void*, int, double) override {
        BitmapCharRGBA* b = new BitmapCharRGBA;
        b->alloc(2, 2);
        b->set(colour);
        return b;
    }
    rgba colour = rgba(1, 0, 0, 1);
};

// Clip 1 shows the host's colour.
struct OneImage {
    explicit OneImage(rgba colour) {
        host.colour = colour;
        Lwo2Clip* c = new Lwo2Clip;
        c->clipIndex = 1;
        c->kind = lwoId("STIL");
        c->fileName = "image.png";
        c->hostClipId = &clipId;
        clips.append(c);
        clips.processClips();
        clips.loadClipBitmaps(&holder, 0.0f, true, &host);
        clips.createCache();
    }
    int clipId = 0;
    BitmapCompressionSettings keep = {0, 0, 0, 0};
    BitmapHolder holder{nullptr, &keep};
    OneColourHost host;
    Lwo2ClipList clips;
};

struct Fixture {
    MultiByteVornAllocator arena{1 << 16, 0, 8};
    Group group{&arena};
    Lwo2ClipList clips;
    Lwo2TextureObject object;
    Lwo2TextureBuilder builder() { return Lwo2TextureBuilder(group, arena, object); }
};

vec2d mapped(Mapping* m, vec const& p) {
    vec2d uv(-99, -99);
    if (m) m->position(&uv, p);
    return uv;
}

void expectUv(const vec2d& got, float u, float v, const std::string& what) {
    EXPECT_NEAR(got.x, u, 1e-5f) << what;
    EXPECT_NEAR(got.y, v, 1e-5f) << what;
}

void planarBlock(OsLwo2BlokElement& b, vec centre, vec size, int axisIndex, int world = 1) {
    b.center = centre;
    b.size = size;
    b.axisIndex = static_cast<uint8_t>(axisIndex);
    b.coordinateSystem = static_cast<int16_t>(world);
}

RayCore rayAt(vec const& p) {
    RayCore r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.hitPoint = p;
    r.direction = vec(0, 0, -1);
    r.Ng = vec(0, 0, 1);
    return r;
}

// A gradient layer of one key: a constant colour everywhere.
void makeConstantGradient(OsLwo2BlokElement& b, rgb colour, int opacityType, float opacity) {
    b.kind = OsLwo2BlokElement::kindGradient;
    b.channel = lwoId("COLR");
    b.gradientInput = 6;
    b.opacityType = static_cast<int16_t>(opacityType);
    b.opacity = opacity;
    Envelope4* keys = new Envelope4;
    b.setGradient(keys);
    const float values[4] = {colour.r, colour.g, colour.b, 1.0f};
    for (int ch = 0; ch < 4; ++ch)
        keys->channel(ch)->addkey()->init(values[ch], 0.0f, 0, 0, 0, 0, 0, 0, 0);
}

rgba colourOf(Texture* t, vec const& p = vec(0.3f, 0.1f, 0.2f)) {
    rgba out(-1, -1, -1, -1);
    if (t) t->getcol(&out, rayAt(p));
    return out;
}

} // namespace

TEST(Lwo2Mapping, PlanarMapsTheSizeAroundTheCentreOntoZeroToOne) {
    // u, v as the planar formula gives them for each major axis: the texture's size spans 0..1
    // around the centre, with v growing against the second axis of the projection plane.
    struct Case {
        int axis;
        vec p;
        float u, v;
    } cases[] = {
        {2, vec(1, 0, 0), 0.5f, 0.5f},  // the centre
        {2, vec(2, 0, 0), 1.0f, 0.5f},  // half the size along X
        {2, vec(1, 1, 7), 0.5f, 0.0f},  // along Y: v falls; depth along Z does not count
        {1, vec(2, 5, 0), 1.0f, 0.5f},  // axis Y: u along X
        {1, vec(1, 0, 1), 0.5f, 0.0f},  // v against Z
        {0, vec(1, 0, 1), 1.0f, 0.5f},  // axis X: u along Z
        {0, vec(9, -1, 0), 0.5f, 1.0f}, // v against Y
    };
    for (const Case& c : cases) {
        Fixture f;
        OsLwo2BlokElement b;
        planarBlock(b, vec(1, 0, 0), vec(2, 2, 2), c.axis);
        expectUv(mapped(f.builder().getMapping(&b, 0), c.p), c.u, c.v, "axis " + std::to_string(c.axis));
    }
}

TEST(Lwo2Mapping, ObjectCoordinatesFollowAnObjectPlacedOnceButNotOneInstancedSeveralTimes) {
    // The object: moved to (10, 0, 0) and scaled by 2. Object point q lies at 2 q + (10, 0, 0).
    for (int instanced : {0, 1}) {
        Fixture f;
        f.object.placement.position = vec(10, 0, 0);
        f.object.placement.scale = vec(2, 2, 2);
        f.object.instanceFlags = instanced;
        OsLwo2BlokElement b;
        planarBlock(b, vec(1, 0, 0), vec(2, 2, 2), 2, 0);
        Mapping* m = f.builder().getMapping(&b, 0);
        for (float qx : {1.0f, 2.0f, 0.0f}) {
            const vec q(qx, 0, 0);
            // Placed once the texture is carried with the object; instanced, the hits arrive in
            // object space.
            const vec p = instanced ? q : q * 2.0f + vec(10, 0, 0);
            expectUv(mapped(m, p), 0.5f + (qx - 1.0f) / 2.0f, 0.5f, "instanced " + std::to_string(instanced));
        }
        // World coordinates ignore the placement.
        OsLwo2BlokElement w;
        planarBlock(w, vec(1, 0, 0), vec(2, 2, 2), 2, 1);
        expectUv(mapped(f.builder().getMapping(&w, 0), vec(2, 0, 0)), 1.0f, 0.5f, "world");
    }
}

TEST(Lwo2Mapping, CylindricalWrapsTheAngleAroundTheMajorAxis) {
    // Major axis Y, centre c: the angle a = atan2(x, -z) / 2 pi + 1/2 taken into (-1/2, 1/2],
    // times the width wrap amount; v = 1/2 - (y - c.y).
    const vec c(1, 2, 3);
    for (float wrap : {1.0f, 2.0f}) {
        Fixture f;
        OsLwo2BlokElement b;
        planarBlock(b, c, vec(1, 1, 1), 1);
        b.projection = OsLwo2BlokElement::projCylindrical;
        b.widthWrapAmount = wrap;
        Mapping* m = f.builder().getMapping(&b, 0);
        for (const vec d :
             {vec(0, 0, -1), vec(1, 0.25f, 0), vec(0, -0.5f, 1), vec(-1, 0, 0), vec(0.6f, 0.1f, 0.8f)}) {
            float a = std::atan2(d.x, -d.z) / (2.0f * kPi) + 0.5f;
            if (a > 0.5f) a -= 1.0f;
            expectUv(mapped(m, c + d), a * wrap, 0.5f - d.y, "cylindrical");
        }
    }
}

TEST(Lwo2Mapping, SphericalGivesLongitudeAndLatitudeTimesTheWrapAmounts) {
    // Major axis Y: u = atan2(x, -z) / 2 pi + 1/2, v = asin(-y) / pi + 1/2, for unit offsets from
    // the centre; times the width and height wrap amounts.
    const vec c(0, 1, 0);
    Fixture f;
    OsLwo2BlokElement b;
    planarBlock(b, c, vec(3, 3, 3), 1);
    b.projection = OsLwo2BlokElement::projSpherical;
    b.widthWrapAmount = 2;
    b.heightWrapAmount = 3;
    Mapping* m = f.builder().getMapping(&b, 0);
    for (const vec d : {vec(0, 0, -1), vec(1, 0, 0), vec(0, 0.6f, 0.8f), vec(-0.48f, -0.6f, -0.64f)}) {
        const float u = std::atan2(d.x, -d.z) / (2.0f * kPi) + 0.5f;
        const float v = std::asin(-d.y) / kPi + 0.5f;
        expectUv(mapped(m, c + d), 2 * u, 3 * v, "spherical");
    }
}

TEST(Lwo2Mapping, CubicProjectsAlongTheDominantAxisWhateverItsMajorAxis) {
    // The cubic arrangement is major axis X's: local l = (z, -y, -x) of the offset from the
    // centre; the face is l's largest component: Z (|x| largest) maps (l.x + 1/2, l.y + 1/2),
    // Y (|y|) maps (1/2 - l.z, 1/2 - l.x), X (|z|) maps (1/2 - l.z, 1/2 + l.y).
    const vec c(0, 0, 1);
    struct Case {
        vec d;
        float u, v;
    } cases[] = {
        {vec(0.4f, 0.1f, 0.2f), 0.2f + 0.5f, -0.1f + 0.5f},
        {vec(0.1f, -0.4f, 0.2f), 0.5f + 0.1f, 0.5f - 0.2f},
        {vec(0.1f, 0.2f, 0.4f), 0.5f + 0.1f, 0.5f - 0.2f},
    };
    for (int axisIndex : {0, 1, 2}) {
        Fixture f;
        OsLwo2BlokElement b;
        planarBlock(b, c, vec(1, 1, 1), axisIndex);
        b.projection = OsLwo2BlokElement::projCubic;
        Mapping* m = f.builder().getMapping(&b, 0);
        for (const Case& k : cases)
            expectUv(mapped(m, c + k.d), k.u, k.v, "cubic, axis " + std::to_string(axisIndex));
    }
}

TEST(Lwo2Mapping, FrontProjectsThroughTheCameraAndFallsBackWithoutOne) {
    Fixture f;
    OsLwo2BlokElement b;
    planarBlock(b, vec(0, 0, 0), vec(1, 1, 1), 2);
    b.projection = OsLwo2BlokElement::projFront;
    // No camera: the planar fallback over X and Y through the origin.
    expectUv(mapped(f.builder().getMapping(&b, 0), vec(0.25f, 0.5f, 7)), 0.75f, 1.0f, "no camera");
    // A camera at (0, 0, -5) looking along +Z, frame 2 by 1, zoom 2: focal factor
    // 0.5 * 1 * 2 = 1; a point (x, y, z) lands at u = x / (z + 5) / 2 + 1/2, v = 1/2 - y / (z + 5).
    Lwo2TextureBuilder t = f.builder();
    t.camera.valid = true;
    t.camera.position = vec(0, 0, -5);
    t.camera.width = 2;
    t.camera.height = 1;
    t.camera.zoom = 2;
    Mapping* m = t.getMapping(&b, 0);
    for (const vec p : {vec(1, 0.5f, 0), vec(-2, 1, 5), vec(0, 0, 3)})
        expectUv(mapped(m, p), p.x / (p.z + 5) / 2 + 0.5f, 0.5f - p.y / (p.z + 5), "front");
}

TEST(Lwo2Mapping, UvProjectionUsesItsMapOrFallsBackToPlanarOverXAndY) {
    Fixture f;
    OsLwo2BlokElement b;
    b.projection = OsLwo2BlokElement::projUv;
    b.uvMapName = "uvs";
    Mapping* m = f.builder().getMapping(&b, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->usesMapping(), USES_MAPPING_UV | USES_MAPPING_CORNERS);
    EXPECT_EQ(f.group.lastFlags, 0x200); // bump use is registered apart
    b.uvMapName = "missing";
    Mapping* fallback = f.builder().getMapping(&b, 0);
    EXPECT_EQ(fallback->usesMapping(), USES_MAPPING_POSITIONAL);
    expectUv(mapped(fallback, vec(0.25f, 0.5f, 7)), 0.75f, 1.0f, "fallback");
}

TEST(Lwo2Layers, EachBlendModeCombinesTheLayerOverTheBase) {
    // Base c, one constant layer L at opacity o (gradients are opaque): what each mode gives,
    // computed from its definition.
    const rgb c(0.2f, 0.5f, 0.8f), L(0.6f, 0.3f, 0.9f);
    const float o = 0.75f;
    auto mix = [&](float x, float base) { return x * o + base * (1 - o); };
    struct Mode {
        int type;
        const char* name;
        float (*f)(float L, float c);
    } modes[] = {
        {0, "normal", [](float l, float) { return l; }},
        {6, "six is normal", [](float l, float) { return l; }},
        {7, "additive", [](float l, float b) { return l + b; }},
        {2, "difference", [](float l, float b) { return std::fabs(l - b); }},
        {3, "multiply", [](float l, float b) { return std::sqrt(l * b); }},
        {4, "divide",
         [](float l, float b) {
             const float k = 2.0f / (b + 1.0f);
             return (k * l + k - 1.0f) / 3.0f;
         }},
    };
    for (const Mode& mode : modes) {
        Fixture f;
        OsLwo2BlokElement b;
        makeConstantGradient(b, L, mode.type, o);
        OsLwo2BlokElement* list[] = {&b};
        Texture* t = f.builder().getTexture(nullptr, "BaseColor", 0, list, 1, c, f.clips, 0);
        const rgba got = colourOf(t);
        EXPECT_NEAR(got.r, mix(mode.f(L.r, c.r), c.r), 1e-5f) << mode.name;
        EXPECT_NEAR(got.g, mix(mode.f(L.g, c.g), c.g), 1e-5f) << mode.name;
        EXPECT_NEAR(got.b, mix(mode.f(L.b, c.b), c.b), 1e-5f) << mode.name;
        EXPECT_FLOAT_EQ(got.a, 1.0f) << mode.name;
    }
    // Subtractive: c (1 - o) - L o.
    Fixture f;
    OsLwo2BlokElement b;
    makeConstantGradient(b, L, 1, o);
    OsLwo2BlokElement* list[] = {&b};
    const rgba got = colourOf(f.builder().getTexture(nullptr, "BaseColor", 0, list, 1, c, f.clips, 0));
    EXPECT_NEAR(got.r, c.r * (1 - o) - L.r * o, 1e-5f);
    EXPECT_NEAR(got.b, c.b * (1 - o) - L.b * o, 1e-5f);
}

TEST(Lwo2Layers, LayersStackInOrderAndAlphaLayersMaskABlackLayerOverTheBase) {
    const rgb c(0.2f, 0.5f, 0.8f);
    // Two normal layers: the second over the first over the base.
    {
        Fixture f;
        OsLwo2BlokElement first, second;
        makeConstantGradient(first, rgb(1, 0, 0), 0, 0.5f);
        makeConstantGradient(second, rgb(0, 0, 1), 0, 0.5f);
        OsLwo2BlokElement* list[] = {&first, &second};
        const rgba got = colourOf(f.builder().getTexture(nullptr, "BaseColor", 0, list, 2, c, f.clips, 0));
        const rgb one(0.5f * 1 + 0.5f * c.r, 0.5f * c.g, 0.5f * c.b);
        EXPECT_NEAR(got.r, 0.5f * one.r, 1e-5f);
        EXPECT_NEAR(got.g, 0.5f * one.g, 1e-5f);
        EXPECT_NEAR(got.b, 0.5f + 0.5f * one.b, 1e-5f);
    }
    // A first layer in alpha mode puts black under itself; the base shows where the layer is
    // dark: the result is c (1 - grey) o, grey the layer's mean.
    {
        Fixture f;
        OsLwo2BlokElement mask;
        makeConstantGradient(mask, rgb(0.25f, 0.25f, 0.25f), 5, 0.8f);
        OsLwo2BlokElement* list[] = {&mask};
        const rgba got = colourOf(f.builder().getTexture(nullptr, "BaseColor", 0, list, 1, c, f.clips, 0));
        const float k = (1 - 0.25f) * 0.8f;
        EXPECT_NEAR(got.r, c.r * k, 1e-5f);
        EXPECT_NEAR(got.g, c.g * k, 1e-5f);
        EXPECT_NEAR(got.b, c.b * k, 1e-5f);
    }
    // A negative layer shows 1 - its colour.
    {
        Fixture f;
        OsLwo2BlokElement neg;
        makeConstantGradient(neg, rgb(0.25f, 0.5f, 1.0f), 0, 1.0f);
        neg.negative = 1;
        OsLwo2BlokElement* list[] = {&neg};
        const rgba got = colourOf(f.builder().getTexture(nullptr, "BaseColor", 0, list, 1, c, f.clips, 0));
        EXPECT_NEAR(got.r, 0.75f, 1e-5f);
        EXPECT_NEAR(got.g, 0.5f, 1e-5f);
        EXPECT_NEAR(got.b, 0.0f, 1e-5f);
    }
}

TEST(Lwo2Layers, ChannelsWithoutBlocksAndSingleOpaqueImagesNeedNoStack) {
    Fixture f;
    const rgb v(0.4f, 0.4f, 0.4f);
    rgb constant;
    Texture* plain = f.builder().getTexture(nullptr, "Diffuse", 1, nullptr, 0, v, f.clips, 0);
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(plain->color(&constant));
    EXPECT_FLOAT_EQ(constant.r, 0.4f);
    EXPECT_EQ(f.builder().getTexture(nullptr, "Diffuse", 4, nullptr, 0, v, f.clips, 0), nullptr);

    // One opaque normal image block with repeat wrapping whose image is missing: the layer alone,
    // showing the base. With reset wrapping (or lower opacity) it is stacked over the base.
    OsLwo2BlokElement image;
    image.widthWrapMode = image.heightWrapMode = 1;
    OsLwo2BlokElement* list[] = {&image};
    Texture* alone = f.builder().getTexture(nullptr, "BaseColor", 0, list, 1, v, f.clips, 0);
    ASSERT_NE(alone, nullptr);
    EXPECT_TRUE(alone->color(&constant));
    image.widthWrapMode = 0;
    Texture* stacked = f.builder().getTexture(nullptr, "BaseColor", 0, list, 1, v, f.clips, 0);
    ASSERT_NE(stacked, nullptr);
    EXPECT_FALSE(stacked->color(&constant));
    // The missing image is a transparent layer: the base shows through the stack.
    const rgba got = colourOf(stacked);
    EXPECT_NEAR(got.r, 0.4f, 1e-6f);
    EXPECT_NEAR(got.a, 1.0f, 1e-6f);
}

TEST(Lwo2Layers, GradientInputsMeasureTheirDistances) {
    // A ramp from 0 at distance 0 to 1 at distance 10 (linear keys) reads the distance back.
    auto ramp = [](OsLwo2BlokElement& b, int input) {
        b.kind = OsLwo2BlokElement::kindGradient;
        b.gradientInput = static_cast<int8_t>(input);
        Envelope4* keys = new Envelope4;
        b.setGradient(keys);
        for (float x : {0.0f, 10.0f})
            for (int ch = 0; ch < 4; ++ch) {
                EnvelopeKey* k = keys->channel(ch)->addkey();
                k->init(ch == 3 ? 1.0f : x / 10.0f, x, EnvelopeKey::shapeLinear, 0, 0, 0, 0, 0, 0);
            }
    };
    Fixture f;
    const vec p(5, 3, -1);
    struct Case {
        int input;
        vec ref;
        float distance;
    } cases[] = {
        {6, vec(2, 0, 0), (p - vec(2, 0, 0)).length()},
        {7, vec(2, 0, 0), 3.0f}, // plane x = 2
        {8, vec(0, 1, 0), 2.0f}, // plane y = 1
        {9, vec(0, 0, 1), 2.0f}, // plane z = 1
    };
    for (const Case& c : cases) {
        OsLwo2BlokElement b;
        ramp(b, c.input);
        b.refPosition = c.ref;
        OsLwo2BlokElement* list[] = {&b};
        const rgba got =
            colourOf(f.builder().getTexture(nullptr, "Diffuse", 1, list, 1, rgb(0, 0, 0), f.clips, 0), p);
        EXPECT_NEAR(got.r, c.distance / 10.0f, 1e-5f) << "input " << c.input;
    }
    // Pivot axes: the plane through the reference position with normal a / (a.a).
    OsLwo2BlokElement pivot;
    ramp(pivot, 11);
    pivot.refPosition = vec(1, 0, 0);
    pivot.refTransform = axis(vec(2, 0, 0), vec(0, 1, 0), vec(0, 0, 1));
    OsLwo2BlokElement* list[] = {&pivot};
    const rgba got =
        colourOf(f.builder().getTexture(nullptr, "Diffuse", 1, list, 1, rgb(0, 0, 0), f.clips, 0), p);
    EXPECT_NEAR(got.r, (0.5f * 5 - 0.5f) / 10.0f, 1e-5f);
    // No keys, or an input outside the table: transparent black, which the stack lets the base
    // through.
    OsLwo2BlokElement none;
    none.kind = OsLwo2BlokElement::kindGradient;
    OsLwo2BlokElement* noneList[] = {&none};
    const rgba base = colourOf(
        f.builder().getTexture(nullptr, "Diffuse", 1, noneList, 1, rgb(0.3f, 0.3f, 0.3f), f.clips, 0));
    EXPECT_NEAR(base.r, 0.3f, 1e-6f);
}

namespace {

// An image block over clip 1: planar in world coordinates around the origin, size 1, so that the
// image covers -1/2 < x, y < 1/2.
void imageBlock(OsLwo2BlokElement& b, int wrap, int world = 1) {
    planarBlock(b, vec(0, 0, 0), vec(1, 1, 1), 2, world);
    b.imageIndex = 1;
    b.widthWrapMode = b.heightWrapMode = static_cast<int16_t>(wrap);
}

void expectColour(const rgba& got, float r, float g, float b, const std::string& what, float tol = 1e-5f) {
    EXPECT_NEAR(got.r, r, tol) << what;
    EXPECT_NEAR(got.g, g, tol) << what;
    EXPECT_NEAR(got.b, b, tol) << what;
}

} // namespace

TEST(Lwo2Layers, AnOpaqueRepeatedImageStandsAloneWhileResetOrTranslucentImagesStackOverTheBase) {
    const rgb blue(0, 0, 1);
    const vec inside(0.1f, 0.1f, 0), outside(3.2f, 0.1f, 0);
    for (int antialiasing : {0, 1, 2}) { // plain and mip-mapped lookups
        Fixture f;
        OneImage image(rgba(1, 0, 0, 1));
        ASSERT_NE(image.clips.byIndex(1), nullptr);
        ASSERT_NE(image.clips.byIndex(1)->bitmap.get(), nullptr);
        OsLwo2BlokElement b;
        imageBlock(b, 1);
        b.aaFlags = static_cast<uint8_t>(antialiasing);
        OsLwo2BlokElement* list[] = {&b};
        Texture* t = f.builder().getTexture(nullptr, "BaseColor", 0, list, 1, blue, image.clips, 0);
        expectColour(colourOf(t, inside), 1, 0, 0, "repeat, inside");
        expectColour(colourOf(t, outside), 1, 0, 0, "repeat, outside"); // the image repeats
        b.widthWrapMode = b.heightWrapMode = 0;
        Texture* reset = f.builder().getTexture(nullptr, "BaseColor", 0, list, 1, blue, image.clips, 0);
        expectColour(colourOf(reset, inside), 1, 0, 0, "reset, inside");
        expectColour(colourOf(reset, outside), 0, 0, 1, "reset, outside"); // the base around the image
        EXPECT_FLOAT_EQ(colourOf(reset, outside).a, 1.0f);
    }
    {
        // Half transparent: over the base even with repeat wrapping.
        Fixture f;
        OneImage image(rgba(1, 0, 0, 0.5f));
        OsLwo2BlokElement b;
        imageBlock(b, 1);
        OsLwo2BlokElement* list[] = {&b};
        const rgba got =
            colourOf(f.builder().getTexture(nullptr, "BaseColor", 0, list, 1, blue, image.clips, 0), inside);
        expectColour(got, 0.5f, 0, 0.5f, "translucent", 0.01f);
        EXPECT_FLOAT_EQ(got.a, 1.0f);
    }
}

TEST(Lwo2Layers, ObjectSpaceImagesOfAnObjectInstancedSeveralTimesFollowEachInstance) {
    // The hit at (5, 5, 0) lies on an instance placed at (5, 5, 0): in the instance's frame it is
    // the image's centre; in world space it is outside the image (reset wrapping: the base).
    RayCore r = rayAt(vec(5, 5, 0));
    r.instance.position = vec(5, 5, 0);
    r.instance.scale = vec(1, 1, 1);
    r.instance.axes = axis::identity();
    struct Case {
        int instanced, world;
        bool image;
    } cases[] = {{1, 0, true}, {1, 1, false}, {0, 0, false}};
    for (const Case& c : cases) {
        Fixture f;
        f.object.instanceFlags = c.instanced;
        OneImage image(rgba(1, 0, 0, 1));
        OsLwo2BlokElement b;
        imageBlock(b, 0, c.world);
        OsLwo2BlokElement* list[] = {&b};
        Texture* t = f.builder().getTexture(nullptr, "BaseColor", 0, list, 1, rgb(0, 0, 1), image.clips, 0);
        ASSERT_NE(t, nullptr);
        rgba got;
        t->getcol(&got, r);
        const std::string what =
            "instanced " + std::to_string(c.instanced) + ", world " + std::to_string(c.world);
        if (c.image)
            expectColour(got, 1, 0, 0, what);
        else
            expectColour(got, 0, 0, 1, what);
    }
}

TEST(Lwo2Layers, ClipMapsOfItemAndSurfaceCombineByLogicalOr) {
    Fixture f;
    OsLwo2Surface surface;
    EXPECT_EQ(f.builder().getLwClipmap(nullptr, 0, nullptr, &surface, f.clips), nullptr);
    OsLwo2BlokElement* own = surface.allocBlok();
    makeConstantGradient(*own, rgb(0.2f, 0.2f, 0.2f), 0, 1.0f);
    own->channel = lwoId("CMAP");
    ASSERT_TRUE(surface.loadBloks());
    // The surface's map alone: its own grey.
    expectColour(colourOf(f.builder().getLwClipmap(nullptr, 0, nullptr, &surface, f.clips)), 0.2f, 0.2f, 0.2f,
                 "one");
    // With the item's map: white where either is above 0.5, black where neither is.
    for (float itemGrey : {0.8f, 0.3f}) {
        OsLwo2BlokElement item;
        makeConstantGradient(item, rgb(itemGrey, itemGrey, itemGrey), 0, 1.0f);
        OsLwo2BlokElement* items[] = {&item};
        const float expected = itemGrey > 0.5f ? 1.0f : 0.0f;
        expectColour(colourOf(f.builder().getLwClipmap(items, 1, &f.clips, &surface, f.clips)), expected,
                     expected, expected, "item grey " + std::to_string(itemGrey));
    }
}

TEST(Lwo2Layers, BaseColourTakesVertexColoursAndFiltersFoldConstants) {
    Fixture f;
    OsLwo2Surface s;
    s.color = vec(0.5f, 0.25f, 1);
    // Mode 4 without blocks or vertex colours: nothing to texture.
    EXPECT_EQ(f.builder().getColorTextureCore(&s, 4, f.clips), nullptr);
    rgb k;
    ASSERT_TRUE(f.builder().getColorTextureCore(&s, 0, f.clips)->color(&k));
    EXPECT_FLOAT_EQ(k.g, 0.25f);
    // Vertex colours with a positive opacity cover the surface even in mode 4.
    s.vcolName = "paint";
    s.vcolOpacity = 0.5f;
    Texture* painted = f.builder().getColorTextureCore(&s, 4, f.clips);
    ASSERT_NE(painted, nullptr);
    EXPECT_FALSE(painted->color(&k));
    EXPECT_NE(painted->usesMapping() & USES_MAPPING_CORNERS, 0);
    EXPECT_EQ(f.builder().findRgbaOrRgb("paint"), &f.group.rgbaMap);
    EXPECT_EQ(f.builder().findRgbaOrRgb("shade"), &f.group.rgbMap);
    EXPECT_EQ(f.builder().findRgbaOrRgb("none"), nullptr);
    s.vcolOpacity = 0.0f;
    EXPECT_EQ(f.builder().getColorTextureCore(&s, 4, f.clips), nullptr);

    // A filter by a plain channel value folds into the colour; white changes nothing.
    Texture* colour =
        f.builder().getTexture(nullptr, "BaseColor", 0, nullptr, 0, rgb(0.5f, 0.5f, 0.5f), f.clips, 0);
    EXPECT_EQ(
        f.builder().addBlokTextureFilter(nullptr, "Diffuse", 1, 0, colour, nullptr, rgb(1, 1, 1), f.clips),
        colour);
    Texture* filtered = f.builder().addBlokTextureFilter(nullptr, "Diffuse", 1, 0, colour, nullptr,
                                                         rgb(0.5f, 0.5f, 0.5f), f.clips);
    ASSERT_TRUE(filtered && filtered->color(&k));
    EXPECT_FLOAT_EQ(k.r, 0.25f);
    // By a layered channel: the product per sample.
    OsLwo2BlokElement layer;
    makeConstantGradient(layer, rgb(0.5f, 1, 0), 0, 1.0f);
    OsLwo2BlokElement* list[] = {&layer};
    Texture* product =
        f.builder().addBlokTextureFilter(nullptr, "Diffuse", 1, 1, colour, list, rgb(0, 0, 0), f.clips);
    expectColour(colourOf(product), 0.25f, 0.5f, 0, "product");
}

TEST(Lwo2Layers, RenderThreadsEvaluatingOneChannelTextureAllSeeTheSameColours) {
    // A stack of an image, a gradient and a negative layer, built once and read by several threads.
    Fixture f;
    OneImage image(rgba(1, 0.5f, 0, 1));
    OsLwo2BlokElement picture, ramp, negative;
    imageBlock(picture, 0);
    picture.aaFlags = 1;
    makeConstantGradient(ramp, rgb(0.2f, 0.4f, 0.6f), 3, 0.5f);
    makeConstantGradient(negative, rgb(0.1f, 0.1f, 0.1f), 7, 0.25f);
    negative.negative = 1;
    OsLwo2BlokElement* list[] = {&picture, &ramp, &negative};
    Texture* t = f.builder().getTexture(nullptr, "BaseColor", 0, list, 3, rgb(0, 0, 1), image.clips, 0);
    ASSERT_NE(t, nullptr);
    (void)t->usesMapping(); // statistics are measured while compiling, before rendering
    const vec points[] = {vec(0.1f, 0.1f, 0), vec(3, 0, 0), vec(-0.2f, 0.3f, 1)};
    rgba expected[3];
    for (int i = 0; i < 3; ++i)
        expected[i] = colourOf(t, points[i]);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            for (int n = 0; n < 200; ++n)
                for (int i = 0; i < 3; ++i) {
                    const rgba c = colourOf(t, points[i]);
                    if (c.r != expected[i].r || c.g != expected[i].g || c.b != expected[i].b) ++mismatches;
                }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
