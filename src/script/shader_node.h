// Shader-graph nodes as the script symbols see them: use-counted nodes that
// may be viewed as a texture node or a surface node. The shader graph builds
// its node kinds on these classes.
#pragma once

#include <cstdint>

#include "core/use_counted.h"

class MTexture;
class MSurface;

class MShaderNode : public UseCounted<MShaderNode> {
public:
    MShaderNode() = default;
    virtual ~MShaderNode() {}

    // Releases what the node refers to.
    virtual void clear() {}
    // The node as a texture node, null unless it is one.
    virtual MTexture* isMTexture() { return nullptr; }
    // The node as a surface node, null unless it is one.
    virtual MSurface* isMSurface() { return nullptr; }
};

class MTexture : public MShaderNode {
public:
    MTexture* isMTexture() override { return this; }
};

class MSurface : public MShaderNode {
public:
    MSurface* isMSurface() override { return this; }
};
