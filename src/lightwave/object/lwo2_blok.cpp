// Texture blocks of LightWave surfaces: one layer of a surface channel with its opacity, mapping,
// image and gradient keys, and the sorted lists of each channel's enabled blocks.
#include "lightwave/object/lwo2_blok.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/lwo2_surface.h"
#include "lightwave/scene/lw_light.h"
#include "lightwave/scene/envelope.h"
#include "shapes/oset_render_info.h"

OsLwo2BlokElement::~OsLwo2BlokElement() {
    setGradient(nullptr);
}

void OsLwo2BlokElement::init(OsLwo2Surface* surface) {
    refTransform = axis::identity();
    refPosition = vec(0.0f, 0.0f, 0.0f);
    center = vec(0.0f, 0.0f, 0.0f);
    size = vec(1.0f, 1.0f, 1.0f);
    rotation = vec(0.0f, 0.0f, 0.0f);
    setGradient(nullptr);
    itemName.free();
    owner = surface;
    functionName.free();
    ordinal.free();
    uvMapName.free();
    referenceObject.free();
    imageIndex = -1;
    channel = 0;
    opacity = 1.0f;
    opacityEnvelope = 0;
    opacityType = 0;
    amplitude = 1.0f;
    amplitudeEnvelope = 0;
    widthWrapAmount = heightWrapAmount = 1.0f;
    widthWrapEnvelope = heightWrapEnvelope = 0;
    widthWrapMode = heightWrapMode = 0;
    enable = 1;
    negative = 0;
    projection = projPlanar;
    coordinateSystem = 0;
    textureFlags = 0;
    centerEnvelope = sizeEnvelope = rotationEnvelope = 0;
    aaStrength = 1.0f;
    stickTime = 0.0f;
    axisIndex = 0;
    kind = kindImageMap;
    aaFlags = 0;
    stickFlag = 0;
    gradientInput = -1;
    refIsPosition = 1;
}

void OsLwo2BlokElement::setGradient(Envelope4* keys) {
    if (keys) keys->addUse();
    if (gradient) gradient->dropUse();
    gradient = keys;
}

int OsLwo2BlokElement::compare(const OsLwo2BlokElement* a, const OsLwo2BlokElement* b) {
    // Bytes compare as signed values (so LightWave's ordinals of bytes 0x80 and above order as
    // unsigned among themselves), and an ordinal that is a prefix of another comes first: a layer
    // inserted after one gets that one's ordinal with a byte appended. A plain signed comparison
    // would put the terminator above every high byte and the appended layer first.
    const char* p = a->ordinal.c_str();
    const char* q = b->ordinal.c_str();
    for (;; ++p, ++q) {
        if (!*p || !*q) return *p ? 1 : *q ? -1 : 0;
        const signed char x = static_cast<signed char>(*p), y = static_cast<signed char>(*q);
        if (x != y) return x < y ? -1 : 1;
    }
}

namespace {

// The scene item a gradient measures from. Blocks read from files name the item by its LightWave
// name (a host id only comes from a host's own loading), so the name is what is looked up.
AnimLwItem* referenceItem(const AnimSceneLW* scene, const t_string& name) {
    if (!scene || name.isEmpty()) return nullptr;
    for (AnimSceneNode* node = scene->firstItem(); node; node = node->next) {
        AnimLwItem* item = AnimLwItem::from(node->item);
        if (item && item->lwName.get() && std::strcmp(item->lwName.c_str(), name.c_str()) == 0) return item;
    }
    return nullptr;
}

vec worldPosition(AnimObject* item, float time) {
    AnimPosition p{vec(0.0f, 0.0f, 0.0f), axis::identity()};
    item->getWorldCoords(time, p);
    return p.pos;
}

} // namespace

void OsLwo2BlokElement::countEnvelopes(float time, const Lwo2SurfaceInfo& info,
                                       const OsetRenderInfo& renderInfo, const AnimSceneLW* scene) {
    if (info.envelopeCount()) {
        auto three = [&](vec& v, int32_t e) {
            if (!e) return;
            v.x = info.evalIndex(e, time, v.x);
            v.y = info.evalIndex(e + 1, time, v.y);
            v.z = info.evalIndex(e + 2, time, v.z);
        };
        three(center, centerEnvelope);
        opacity = info.evalIndex(opacityEnvelope, time, opacity);
        three(rotation, rotationEnvelope);
        three(size, sizeEnvelope);
        amplitude = info.evalIndex(amplitudeEnvelope, time, amplitude);
        heightWrapAmount = info.evalIndex(heightWrapEnvelope, time, heightWrapAmount);
        widthWrapAmount = info.evalIndex(widthWrapEnvelope, time, widthWrapAmount);
    }
    refPosition = vec(0.0f, 0.0f, 0.0f);
    refIsPosition = 1;
    if (gradientInput == 4) {
        // Light incidence: from the light's position, or for a distant light along the way its
        // light travels (the item's z axis). Only a light item is a reference here.
        AnimLwItem* item = referenceItem(scene, itemName);
        AnimLwItem* light = item ? item->is_ae_light() : nullptr;
        if (light && static_cast<AnimLwLight*>(light)->lightType == AnimLwLight::typeDistant) {
            AnimPosition p{vec(0.0f, 0.0f, 0.0f), axis::identity()};
            light->getWorldCoords(time, p);
            // A degenerate axis leaves no direction: the gradient then sees no incidence.
            const float length = p.ax.r[2].length();
            if (length > 0.0f) refPosition = p.ax.r[2] * (1.0f / length);
            refIsPosition = 0;
        } else if (light) {
            refPosition = worldPosition(light, time);
        }
    } else if (gradientInput == 5) {
        if (scene && scene->activeCamera) refPosition = worldPosition(scene->activeCamera, time);
    } else if (gradientInput >= 6 && gradientInput <= 9) {
        if (AnimLwItem* item = referenceItem(scene, itemName)) refPosition = worldPosition(item, time);
    } else if (gradientInput >= 10 && gradientInput <= 13) {
        // Pivot distances: measured from the object's placement, along its scaled axes.
        refPosition = renderInfo.position;
        refTransform = renderInfo.axes;
        refTransform.dot_multiply(renderInfo.scale);
    }
}

// ---------------------------------------------------------------- OsLwo2Bloks

void OsLwo2Bloks::clear() {
    if (count > 0) delete[] blocks;
    blocks = nullptr;
    count = 0;
}

bool OsLwo2Bloks::load(const OsLwo2Surface& surface, int32_t channelId) {
    clear();
    uint64_t n = 0;
    for (uint64_t i = 0; i < surface.blokCount(); ++i) {
        const OsLwo2BlokElement* b = surface.blok(i);
        if (b->enable && b->channel == channelId) ++n;
    }
    if (n == 0) return true;
    // A surface holds at most as many blocks as its file had room for; the count fits its field.
    if (n > static_cast<uint64_t>(INT32_MAX)) return false;
    blocks = new (std::nothrow) OsLwo2BlokElement*[n];
    if (!blocks) return false;
    int32_t k = 0;
    for (uint64_t i = 0; i < surface.blokCount(); ++i) {
        OsLwo2BlokElement* b = surface.blok(i);
        if (b->enable && b->channel == channelId) blocks[k++] = b;
    }
    count = k;
    // Layer order by ordinal; equal ordinals keep no defined order.
    std::sort(blocks, blocks + count, [](const OsLwo2BlokElement* a, const OsLwo2BlokElement* b) {
        return OsLwo2BlokElement::compare(a, b) < 0;
    });
    return true;
}

// ---------------------------------------------------------------- OsLwo2TextureBloks

OsLwo2BlokElement* OsLwo2TextureBloks::add() {
    OsLwo2BlokElement* b = new (std::nothrow) OsLwo2BlokElement;
    if (b) list.emplace_back(b);
    return b;
}

bool OsLwo2TextureBloks::init() {
    delete[] enabled;
    enabled = nullptr;
    count = 0;
    if (list.empty()) return true;
    if (list.size() > static_cast<size_t>(INT32_MAX)) return false;
    enabled = new (std::nothrow) OsLwo2BlokElement*[list.size()];
    if (!enabled) return false;
    bool allOrdered = true;
    for (const auto& b : list)
        if (b->enable) {
            enabled[count++] = b.get();
            allOrdered = allOrdered && !b->ordinal.isEmpty();
        }
    if (allOrdered)
        std::sort(enabled, enabled + count, [](const OsLwo2BlokElement* a, const OsLwo2BlokElement* b) {
            return OsLwo2BlokElement::compare(a, b) < 0;
        });
    return true;
}

int32_t OsLwo2TextureBloks::flags() const {
    for (const auto& b : list)
        if (b->readsTriangleMaps()) return 0x20000;
    return 0;
}
