// The surfaces and envelopes of one LightWave object as its file gives them: channels, texture
// blocks, sidedness, smoothing and plug-in data, and their values at a time.
#include "lightwave/object/lwo2_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/s2n.h"
#include "lightwave/object/host_shading_bridge.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/plugin_records.h"
#include "lightwave/object/skyportal.h"
#include "lightwave/object/surface_ext.h"

// ---------------------------------------------------------------- OsLwo2Surface

OsLwo2Surface::~OsLwo2Surface() {
    // The surface owns its blocks through this table. The lists in the channels point at blocks
    // too, but are not where they are deleted.
    for (uint64_t i = 0; i < blokTotal; ++i)
        delete blokTable[i];
    delete[] blokTable;
}

int OsLwo2Surface::compare(const OsLwo2Surface& other) const {
    return s2n_strcmp(name.c_str(), other.name.c_str());
}

// Puts the surface back to its defaults. The block table, replacementName and replacementOption
// are not touched here.
void OsLwo2Surface::init() {
    name.free();
    tagIndex = 0;
    colorBloks.clear();
    // The defaults stand in the order of the channel numbers, so a channel inserted or moved there
    // needs the same change here.
    static const float defaults[channelCount] = {1.0f, 0, 0, 0.4f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0, 1.0f};
    for (int i = 0; i < channelCount; ++i) {
        channels[i].bloks.clear();
        channels[i].envelope = 0;
        channels[i].value = defaults[i];
    }
    for (OsLwo2Bloks& list : further)
        list.clear();
    vcolName.free();
    vcolHost = nullptr;
    vcolType = 0;
    normalMapName.free();
    normalMapHost = nullptr;
    normalMapType = 0;
    vcolOpacity = 0.0f;
    vcolEnvelope = 0;
    color = vec(0.0f, 0.0f, 0.0f);
    colorEnvelope = 0;
    alphaMode = 2;
    alphaValue = 1.0f;
    smoothingAngle = 0.0f;
    sides = 1;
    objectPhotonMultiplier = nullptr;
    photonMultiplier = nullptr;
    surfaceOptions = nullptr;
    indirectRays = nullptr;
    skyPortal = nullptr;
    hostId[0] = nullptr;
}

// Grows the table by doubling, 8, 16, 32 and so on. The table holds pointers, so blocks handed out
// earlier stay where they are when it moves. If memory runs out the result is null and the
// existing blocks remain valid; the total rises only after the new block is initialised.
OsLwo2BlokElement* OsLwo2Surface::allocBlok() {
    if (blokTotal == blokRoom) {
        const uint64_t room = blokRoom ? blokRoom * 2 : 8;
        OsLwo2BlokElement** table = new (std::nothrow) OsLwo2BlokElement*[room];
        if (!table) return nullptr;
        std::copy(blokTable, blokTable + blokTotal, table);
        delete[] blokTable;
        blokTable = table;
        blokRoom = room;
    }
    OsLwo2BlokElement* b = new (std::nothrow) OsLwo2BlokElement;
    if (!b) return nullptr;
    b->init(this);
    blokTable[blokTotal++] = b;
    return b;
}

// Pairs each four-character channel id with the list that receives its blocks. The load call
// stands before "&& ok", so a failure in one list does not keep the later ones from loading, while
// the result still reports it.
bool OsLwo2Surface::loadBloks() {
    struct Target {
        int32_t id;
        OsLwo2Bloks* list;
    };
    const Target targets[] = {
        {lwoId("COLR"), &colorBloks},
        {lwoId("DIFF"), &channels[chDiffuse].bloks},
        {lwoId("LUMI"), &channels[chLuminosity].bloks},
        {lwoId("SPEC"), &channels[chSpecularity].bloks},
        {lwoId("REFL"), &channels[chReflection].bloks},
        {lwoId("TRAN"), &channels[chTransparency].bloks},
        {lwoId("GLOS"), &channels[chGlossiness].bloks},
        {lwoId("RIND"), &channels[chRefractionIndex].bloks},
        {lwoId("TRNL"), &channels[chTranslucency].bloks},
        {lwoId("BUMP"), &channels[chBump].bloks},
        {lwoId("CMAP"), &further[furtherClipMap]},
    };
    bool ok = true;
    for (const Target& t : targets)
        ok = t.list->load(*this, t.id) && ok;
    return ok;
}

// Finds the first "vorn(" in the comment and takes what stands up to the next ')'. "old
// vorn(Glass,thin) x" gives the name "Glass" and the option "thin"; "vorn(Glass)" sets the name
// and leaves the option as it was. Without a closing bracket nothing changes.
void OsLwo2Surface::readComment(const char* text) {
    if (!text) return;
    const char* open = std::strstr(text, "vorn(");
    if (!open) return;
    const char* start = open + 5;
    const char* close = std::strchr(start, ')');
    if (!close) return;
    // The search is bounded by the closing bracket, so a comma later in the comment is not taken
    // for the separator. Only the first comma splits: "a,b,c" gives "a" and "b,c".
    const char* comma = static_cast<const char*>(std::memchr(start, ',', static_cast<size_t>(close - start)));
    if (comma) {
        replacementName.cloneLimited(start, comma);
        replacementOption.cloneLimited(comma + 1, close);
    } else {
        replacementName.cloneLimited(start, close);
    }
}

// Returns 0x20000 as soon as one texture block, or the vertex colour, needs values per triangle
// corner, and 0 otherwise. toMeshTagInfo turns this into the mesh flag 0x2.
int32_t OsLwo2Surface::lwFlags() const {
    const OsLwo2Bloks* lists[1 + channelCount + furtherCount];
    int n = 0;
    lists[n++] = &colorBloks;
    for (const OsLwo2Channel& c : channels)
        lists[n++] = &c.bloks;
    for (const OsLwo2Bloks& f : further)
        lists[n++] = &f;
    for (const OsLwo2Bloks* list : lists) {
        // The counts -1 and -2 are special states, not lengths. They are answered before the loop
        // below, which would otherwise see an empty list and miss them.
        if (list->count == -1 || list->count == -2) return 0x20000;
        for (int32_t i = 0; i < list->count; ++i)
            if (list->blocks[i]->readsTriangleMaps()) return 0x20000;
    }
    // Vertex colours are read per triangle corner as well.
    return vcolName.isEmpty() ? 0 : 0x20000;
}

// Any nonzero count makes the surface transparent, negative ones included, even when the channel's
// plain value is 0, because the blocks may supply the transparency.
bool OsLwo2Surface::transparent() const {
    const OsLwo2Channel& t = channels[chTransparency];
    return t.bloks.count != 0 || t.value != 0.0f || further[furtherCount - 1].count != 0;
}

// A sides value of 3 wins over airPolygons. With any other value a transparent surface is still
// seen from both sides, unless airPolygons is set.
bool OsLwo2Surface::visibleOnBothSides(bool airPolygons) const {
    if (sides == 3) return true;
    return transparent() && !airPolygons;
}

// Overwrites the stored values with those at the given time. Each present value is passed as the
// one to keep, so a value without an envelope stays. The lookups go through the index that
// Lwo2SurfaceInfo::countEnvelope prepares, so this is to be called from there.
void OsLwo2Surface::countEnvelopes(float time, const Lwo2SurfaceInfo& info, const OsetRenderInfo& renderInfo,
                                   const AnimSceneLW* scene) {
    if (info.envelopeCount()) {
        // A colour uses three envelopes with consecutive indices: 5 means 5 for x, 6 for y and 7
        // for z. A component whose envelope is missing keeps its value.
        if (colorEnvelope) {
            color.x = info.evalIndex(colorEnvelope, time, color.x);
            color.y = info.evalIndex(colorEnvelope + 1, time, color.y);
            color.z = info.evalIndex(colorEnvelope + 2, time, color.z);
        }
        vcolOpacity = info.evalIndex(vcolEnvelope, time, vcolOpacity);
        // Additive transparency has no sub-chunk and so no envelope.
        for (int i = 0; i < channelCount; ++i)
            if (i != chAdditiveTransparency)
                channels[i].value = info.evalIndex(channels[i].envelope, time, channels[i].value);
    }
    // Stands outside the envelope check, so blocks are brought to the time even when the object
    // has no envelopes.
    for (uint64_t i = 0; i < blokTotal; ++i)
        blokTable[i]->countEnvelopes(time, info, renderInfo, scene);
}

// Adds flag bits and never clears any, so the caller must pass a tag whose flags start in the
// wanted state. The normal map link is copied only if the surface names a normal map.
void OsLwo2Surface::toMeshTagInfo(Mesh::TagInfo* tag, bool airPolygons, const VmapVecLink* normalMap) const {
    // The angle is in radians, as std::cos takes it. An angle of 0 or below gives a cosine of 1.
    tag->smoothingCos = smoothingAngle > 0.0f ? std::cos(smoothingAngle) : 1.0f;
    if (visibleOnBothSides(airPolygons)) tag->flags |= 0x20;
    if (surfaceOptions && surfaceOptions->visible.value == 0) tag->flags |= 0x10;
    if (lwFlags() & 0x20000) tag->flags |= 0x2;
    if (normalMap && !normalMapName.isEmpty()) tag->normalMap = *normalMap;
}

// Compares no values: the answer is true when either surface is luminous, by value or by texture
// blocks, even if both are the same.
bool OsLwo2Surface::lemChange(const OsLwo2Surface& other) const {
    auto luminous = [](const OsLwo2Surface& s) {
        return s.channels[chLuminosity].bloks.count != 0 || s.channels[chLuminosity].value != 0.0f;
    };
    return luminous(other) || luminous(*this);
}

// Hands over the current values, so countEnvelopes has to run first if they are to fit a time.
// With onlyTransparency the other fields of the access keep what they held.
void OsLwo2Surface::copyTo(st_LWShaderAccess* access, bool onlyTransparency) const {
    access->transparency = channels[chTransparency].value;
    if (onlyTransparency) return;
    access->color[0] = color.x;
    access->color[1] = color.y;
    access->color[2] = color.z;
    access->luminous = channels[chLuminosity].value;
    access->diffuse = channels[chDiffuse].value;
    access->specular = channels[chSpecularity].value;
    access->mirror = channels[chReflection].value;
    access->eta = channels[chRefractionIndex].value;
    access->bumpHeight = channels[chBump].value;
    access->translucency = channels[chTranslucency].value;
    access->colorHL = channels[chColorHighlights].value;
    access->colorFL = channels[chColorFilter].value;
    access->addTransparency = channels[chAdditiveTransparency].value;
    access->reflectionBlur = channels[chReflectionBlur].value;
    access->refractionBlur = channels[chRefractionBlur].value;
}

// Looks up four kinds under the surface's key and the light photon multiplier under the object's
// key. A kind without a record leaves its member unchanged, which is null after init.
void OsLwo2Surface::getSurfaceExtenstions(SurfaceExtHolder* holder, uint64_t objectKey, uint64_t surfaceKey) {
    if (!holder) return;
    // The holder keeps each kind's records by their own classes: the kind says which one it is.
    if (SurfaceExtLinkable* r = holder->find(surfaceKey, SurfaceExtLinkable::typeSurfaceOptions))
        surfaceOptions = static_cast<SurfaceOptionsData*>(r);
    if (SurfaceExtLinkable* r = holder->find(surfaceKey, SurfaceExtLinkable::typeGiDesaturate))
        indirectRays = static_cast<GIDesaturateData*>(r);
    if (SurfaceExtLinkable* r = holder->find(surfaceKey, SurfaceExtLinkable::typeLightPortal))
        skyPortal = static_cast<SkyportalLightData*>(r)->data;
    if (SurfaceExtLinkable* r = holder->find(surfaceKey, SurfaceExtLinkable::typeSurfacePhotonMultiplier))
        photonMultiplier = static_cast<XSurfacePhotonMultiplier*>(r);
    if (SurfaceExtLinkable* r = holder->find(objectKey, SurfaceExtLinkable::typeLightPhotonMultiplier))
        objectPhotonMultiplier = static_cast<XPhotonMultiplier*>(r);
}

// ---------------------------------------------------------------- Lwo2SurfaceInfo

OsLwo2Surface* Lwo2SurfaceInfo::allocSurface() {
    // The new surface is kept in the list of records but enters no table slot; the caller places
    // it there. Null means that memory ran out.
    OsLwo2Surface* s = new (std::nothrow) OsLwo2Surface;
    if (s) surfaces.emplace_back(s);
    return s;
}

Envelope* Lwo2SurfaceInfo::allocEnvelope() {
    Envelope* e = new (std::nothrow) Envelope;
    if (e) {
        envelopes.emplace_back(e);
        // The sorted index is now out of date, and the next countEnvelope builds it again. The new
        // envelope's identifier may be set after this call, but must be in place before that
        // rebuild.
        byIndexMade = false;
    }
    return e;
}

OsLwo2Surface** Lwo2SurfaceInfo::allocSurfacesTab(uint64_t n) {
    if (n == 0) n = surfaces.size();
    // Clears the whole table, so surfaces placed earlier must be placed again. The returned
    // pointer holds until the table is next resized.
    surfaceTable.assign(n, nullptr);
    return n ? surfaceTable.data() : nullptr;
}

Envelope* Lwo2SurfaceInfo::findEnvelope(int32_t index) const {
    if (index == 0) return nullptr;
    // Searches from the back so that of several envelopes with one identifier the last made wins,
    // the same rule as in countEnvelope.
    for (auto e = envelopes.rbegin(); e != envelopes.rend(); ++e)
        if ((*e)->core.identifier == index) return e->get();
    return nullptr;
}

// Searches byIndex, so it answers from what countEnvelope last built. With indices 1 and 3
// present, asking for 2 lands on 3, which does not match, and the kept value is returned. Index 0
// means no envelope.
float Lwo2SurfaceInfo::evalIndex(int32_t index, float time, float keep) const {
    if (index == 0) return keep;
    auto it = std::lower_bound(byIndex.begin(), byIndex.end(), index,
                               [](const std::pair<int32_t, Envelope*>& e, int32_t i) { return e.first < i; });
    // An index naming no ENVL chunk keeps the file's value.
    if (it == byIndex.end() || it->first != index) return keep;
    return it->second->core.evalEnvelope(time, 0.0f);
}

// Rebuilds the index if an envelope was added, then brings the surfaces in the table to the given
// time. It writes into those surfaces, so it must not run while other threads read them.
void Lwo2SurfaceInfo::countEnvelope(float time, const OsetRenderInfo& renderInfo, const AnimSceneLW* scene) {
    if (!byIndexMade) {
        byIndex.clear();
        byIndex.reserve(envelopes.size());
        for (const auto& e : envelopes)
            byIndex.emplace_back(e->core.identifier, e.get());
        // Stable: among equal indices the one made last comes last, and wins below.
        std::stable_sort(byIndex.begin(), byIndex.end(),
                         [](const std::pair<int32_t, Envelope*>& a, const std::pair<int32_t, Envelope*>& b) {
                             return a.first < b.first;
                         });
        // Keeps one entry per identifier, letting a later one replace the earlier: envelopes made
        // as 3, 1, 3 sort to 1, 3, 3 and end as 1 and the second 3.
        std::vector<std::pair<int32_t, Envelope*>> unique;
        for (const auto& e : byIndex) {
            if (!unique.empty() && unique.back().first == e.first)
                unique.back() = e;
            else
                unique.push_back(e);
        }
        byIndex.swap(unique);
        byIndexMade = true;
    }
    // Walks the table, not the records: empty slots are skipped, and a surface that was never
    // placed is not evaluated.
    for (OsLwo2Surface* s : surfaceTable)
        if (s) s->countEnvelopes(time, *this, renderInfo, scene);
}
