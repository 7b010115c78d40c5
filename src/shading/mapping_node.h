// The mapping record of a texture node: which mapping to build, in which frame, and for the uv
// kind the vertex map's name. Not itself a shader node; the standard texture node embeds it.
#pragma once

#include <cstdint>

#include "core/t_string.h"
#include "core/vec.h"

class Mapping;
class MShaderNode;
class MShaderCompileContext;

struct MMapping {
    // Kinds, with the keywords of the texture-attribute command: "uv" 2, "rect" 3, "sphere" 4,
    // "sphereDirection" 5, "tube" 6, "projection" 7, "projectionDirection" 8, "external" 9,
    // "fishEye" 10 (no mapping of its own), "fishEyeDirection" 11.
    enum : int32_t {
        kindUv = 2,
        kindRect = 3,
        kindSphere = 4,
        kindSphereDirections = 5,
        kindTube = 6,
        kindProjection = 7,
        kindProjectionDirections = 8,
        kindExternal = 9,
        kindFishEye = 10,
        kindFishEyeDirections = 11,
    };
    enum : uint8_t { flagWorld = 0x1 }; // the frame and position are already in world coordinates

    MMapping() = default;
    MMapping(MMapping const& o);
    MMapping& operator=(MMapping const& o);
    ~MMapping();

    // Links the node (counted), releasing the previous one.
    void setNode(MShaderNode* n);
    MShaderNode* linkedNode() const { return node; }

    // The product in the context's allocator, or null: for a kind without a product, an empty uv
    // name or one the group has no two-float static map of, an external node that brings no
    // mapping, or a context without an allocator.
    Mapping* getMapping(MShaderCompileContext& ctx) const;

    axis frame = axis::identity();
    vec position = vec(0.0f, 0.0f, 0.0f);
    StringId name; // the uv map's name
    int32_t kind = 0;
    vec2d factors = vec2d(0.0f, 0.0f); // projection factors ku, kv
    uint8_t flags = 0;

private:
    MShaderNode* node = nullptr;
};
