// Mesh editing from scripts: one polygon at a time (`meshAddPoly` and the mesh operation
// "addPolyTagName") and the attributes of one surface tag (the mesh operation "tag").
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "commands/mesh_commands.h"
#include "commands/sett_arguments.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "mesh/mesh_ext.h"
#include "mesh/vmap_links.h"
#include "script/number_range.h"
#include "shapes/displace_map.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"

namespace {

using settings_args::describeArgument;

// Tags are numbered by 32-bit polygon fields; the slot table is kept to a size a script can
// reasonably fill, so that one stray number does not reserve gigabytes of empty slots.
constexpr uint64_t maxTagIndex = (uint64_t(1) << 20) - 1;

// The values must equal those that get_enum yields for the s_mesh_tags keywords, since
// parseMeshTag switches on its result directly. A keyword value with no entry here ends up in the
// default branch there and sets nothing.
enum TagAttribute {
    tagMaterial = 1,
    tagShader = 2,
    tagSmoothing = 4,
    tagFlags = 5,
    tagDisplaceDepth = 7,
    tagDisplacePointUv = 8,
    tagDisplacePolyUv = 9,
    tagDisplaceDepthPointUv = 10,
    tagDisplaceDepthPolyUv = 11,
    tagClipMap = 12,
    tagNormalPointMap = 13,
    tagNormalPolyMap = 14,
    tagDisplaceMap = 15,
    tagName = 17
};

// A tag number within the slot range; otherwise the error and false.
bool tagIndexAllowed(VornScriptParser& p, double index) {
    // The comparison is made on the double, before any cast, so huge numbers are refused rather
    // than wrapped. The limit is 1048575, and 1048575.5 already fails. Negative numbers pass, so
    // callers must clamp them first.
    if (index <= static_cast<double>(maxTagIndex)) return true;
    t_string message("Tag index ");
    // Casting a double of 2^64 or more to uint64_t is undefined, so the message caps such numbers
    // at UINT64_MAX; 1.8e19 lies just below 2^64.
    message += static_cast<unsigned long>(index < 1.8e19 ? static_cast<uint64_t>(index) : UINT64_MAX);
    message += " is out of range (at most ";
    message += static_cast<unsigned long>(maxTagIndex);
    message += ")";
    p.throwError(message.c_str());
    return false;
}

// The tag given by name: the slot of that name, or, when the mesh has none, the number the name
// begins with. -1 with the error when neither exists.
int64_t tagByName(VornScriptParser& p, Mesh* mesh, const t_string& name) {
    constexpr unsigned long notFound = ~0ul;
    // A mesh without a tag table is treated like one whose table lacks the name, so a numeric name
    // still works on a new mesh.
    unsigned long index = mesh->tags ? mesh->tags->findByName(name.c_str(), notFound) : notFound;
    if (index != notFound) return static_cast<int64_t>(index);
    const char* text = name.c_str();
    // isdigit needs the unsigned char cast, as a negative char would be undefined behaviour. An
    // empty name or one starting with a minus sign stops here with the error.
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) {
        t_string message("Tag named '");
        message += name;
        message += "' does not exist";
        p.throwError(message.c_str());
        return -1;
    }
    // strtod stops at the first character that cannot continue the number, so '7th' gives 7. An
    // existing tag named '7th' has already won in the lookup above.
    const double number = std::strtod(text, nullptr);
    if (!tagIndexAllowed(p, number)) return -1;
    return static_cast<int64_t>(number);
}

// The points a polygon may name: the rows of the mesh's points map.
uint64_t pointCount(const MeshExt* mesh) {
    const VertexVecMap* points = mesh->pointsMap();
    // Without a points map the count is 0: every index is then refused, and only a polygon with no
    // points passes.
    return points ? points->size : 0;
}

// Every index a whole number naming a point; otherwise the error (naming the first bad one) and
// false.
bool indicesAllowed(VornScriptParser& p, const MeshExt* mesh, const double* indices, size_t count) {
    const uint64_t points = pointCount(mesh);
    for (size_t k = 0; k < count; ++k) {
        const double v = indices[k];
        // Written so that NaN fails the test. Fractions pass and are truncated later by
        // addMeshPolygon: with 7 points, 6.5 names point 6 while 7.5 is refused.
        if (v >= 0.0 && v < static_cast<double>(points)) continue;
        t_string message("Polygon point index ");
        if (std::isnan(v))
            message += "NaN";
        else
            message += v;
        message += " is out of range (the mesh has ";
        message += static_cast<unsigned long>(points);
        message += " points)";
        p.throwError(message.c_str());
        return false;
    }
    return true;
}

} // namespace

bool meshTagNumber(VornScriptParser& p, double number, int64_t& tag) {
    // Negative numbers (and NaN) name the first tag.
    if (!(number > 0.0)) number = 0.0;
    if (!tagIndexAllowed(p, number)) return false;
    // The output is written only on success; a fraction is cut off, so 2.9 names tag 2.
    tag = static_cast<int64_t>(number);
    return true;
}

void addMeshPolygon(VornScriptParser& p, MeshExt* mesh, int64_t tag, const double* indices, size_t count,
                    int group, int flags) {
    // allocDynPoly takes the count as an int, so a larger count must be stopped before the cast.
    if (count > static_cast<size_t>(INT32_MAX)) {
        p.throwError("Polygon has too many points");
        return;
    }
    // All indices are checked before the allocation, so a bad one leaves no half-filled polygon
    // waiting in the mesh.
    if (!indicesAllowed(p, mesh, indices, count)) return;
    MeshDynamicPolygon* poly = mesh->allocDynPoly(static_cast<int>(count));
    if (!poly) {
        p.throwError("Out of memory");
        return;
    }
    for (size_t k = 0; k < count; ++k)
        poly->polygon.indices[k] = static_cast<uint64_t>(indices[k]);
    poly->polygon.group = group;
    // The tag is not checked here. Callers pass one from meshTagNumber or tagByName, both limited
    // to 1048575, so it fits 32 bits.
    poly->polygon.tag = static_cast<int32_t>(tag);
    poly->polygon.flags = static_cast<uint32_t>(flags);
}

Mesh::TagInfo* meshTagSlot(VornScriptParser& p, Mesh* mesh, double index) {
    if (!(index > 0.0)) index = 0.0;
    // Checked before checkTagsAlloc, so a refused index does not leave a new tag table on the
    // mesh.
    if (!tagIndexAllowed(p, index)) return nullptr;
    Mesh::TagsHolder* holder = mesh->checkTagsAlloc();
    // The slot is about to be created or changed by the caller, so cached names are dropped first.
    holder->flushNameCache();
    return holder->tags.getNew(static_cast<uint64_t>(index));
}

void parseMeshAddPoly(VornScriptParser& p, MeshExt* mesh, bool byName) {
    int64_t tag = 0;
    t_string tagName;
    double tagNumber = 0.0;
    if (byName) {
        p.get_stringable(tagName);
        p.storeMeta(ParserInterface::metaName, "polygonTagName");
    } else {
        tagNumber = p.get_double();
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_size);
    }
    // The indices stay in p.numbers until addMeshPolygon copies them at the end; nothing read in
    // between may refill that buffer.
    const size_t count = p.getDoubleVarlen();
    describeArgument(p, _parse_subt_int, "polygon");
    bool more = true;
    // Both optional reads share `more` and are positional: giving flags requires a group before
    // it, as in `{3,2,1},0,8`.
    const int group = settings_args::readOptionalInt(p, "groupId", 0, &more);
    const int flags = settings_args::readOptionalInt(p, "flags", 0, &more);
    // All arguments have been consumed by now, so a statement that is only parsed or described
    // takes the same path up to here. The tag is resolved afterwards because a name lookup needs
    // the mesh.
    if (!p.executing() || !mesh) return;
    if (byName) {
        tag = tagByName(p, mesh, tagName);
        if (tag < 0) return;
    } else if (!meshTagNumber(p, tagNumber, tag)) {
        return;
    }
    addMeshPolygon(p, mesh, tag, p.numbers.items, count, group, flags);
}

void parseMeshTag(VornScriptParser& p, Mesh* mesh) {
    double index = p.get_double();
    describeArgument(p, _parse_subt_size, "index");
    if (!(index > 0.0)) index = 0.0;
    // The keyword decides which arguments follow. The first switch reads them into locals, the
    // second stores them in the slot.
    const int attribute = p.get_enum(p.tokens().s_mesh_tags);
    // Every argument is read before the slot is touched: a failing one changes nothing.
    MShaderNode* node = nullptr;
    SharedLinkAuto<DisplaceMap> displaceMap;
    VmapLink map;
    t_string name;
    double a = 0.0, b = 0.0;
    switch (attribute) {
    case tagMaterial:
    case tagShader:
        node = gettptr<MShaderNode>(p, "ShaderNode required");
        break;
    case tagSmoothing:
        a = p.get_double();
        describeArgument(p, _parse_subt_int, "smoothingGroup");
        b = p.get_double();
        describeArgument(p, nullptr, "maxSmoothingAngle");
        break;
    case tagFlags:
        a = p.get_double();
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        break;
    case tagDisplaceDepth:
        a = p.get_double();
        describeArgument(p, nullptr, "displaceDepth");
        break;
    case tagDisplacePointUv:
    case tagDisplacePolyUv:
        // The argument is the dimension the map must have: 2 for UV, 1 for depth, 3 for normals.
        map = p.getVertexMapLink(2);
        break;
    case tagDisplaceDepthPointUv:
    case tagDisplaceDepthPolyUv:
        map = p.getVertexMapLink(1);
        break;
    case tagClipMap:
        node = gettptr<MTexture>(p, "MetaTexture required");
        break;
    case tagNormalPointMap:
    case tagNormalPolyMap:
        map = p.getVertexMapLink(3);
        break;
    case tagDisplaceMap:
        displaceMap = p.getDisplaceMapLink();
        break;
    case tagName:
        p.get_stringable(name);
        break;
    default:
        return;
    }
    if (!p.executing() || !mesh) return;
    Mesh::TagInfo* tag = meshTagSlot(p, mesh, index);
    if (!tag) return;
    switch (attribute) {
    case tagMaterial:
    case tagShader:
    case tagClipMap:
        (attribute == tagClipMap ? tag->clipMap : tag->material).set(node);
        break;
    case tagSmoothing:
        // The order is swapped against the script, which gives the group first: `smoothing,3,0.5`
        // stores group 3 and the angle 0.5 in radians.
        tag->setSmoothingAngle(static_cast<float>(b), truncateToInt(a));
        break;
    case tagFlags:
        // Going through int keeps the bit pattern of a negative number, so -1 sets all 32 bits.
        tag->flags = static_cast<uint32_t>(truncateToInt(a));
        break;
    case tagDisplaceDepth:
        tag->displaceDepth = static_cast<float>(a);
        break;
    case tagDisplacePointUv:
    case tagDisplacePolyUv:
    case tagDisplaceDepthPointUv:
    case tagDisplaceDepthPolyUv: {
        const bool perPoint = attribute == tagDisplacePointUv || attribute == tagDisplaceDepthPointUv;
        // The index kind is stored on the map itself, not in the tag, so it changes for every
        // other user of the same map and the last marking wins.
        vmapOf(map)->setIndexKind(perPoint ? VertexMap::indexPerPoint : VertexMap::indexPerCorner);
        // Two independent choices cover four keywords: displaceDepthPointUv, for example, marks
        // its map per point and goes to displaceDepthMap.
        const bool uv = attribute == tagDisplacePointUv || attribute == tagDisplacePolyUv;
        (uv ? tag->displaceUvMap : tag->displaceDepthMap).assign(map);
        break;
    }
    case tagNormalPointMap:
    case tagNormalPolyMap:
        tag->normalMap.set(map, attribute == tagNormalPolyMap ? 1 : 0);
        break;
    case tagDisplaceMap:
        tag->displaceMap = displaceMap;
        break;
    case tagName:
        tag->name = name;
        // meshTagSlot flushed the cache before the name changed; flushing again lets a following
        // addPolyTagName find the new name.
        mesh->tags->flushNameCache();
        break;
    default:
        break;
    }
}
