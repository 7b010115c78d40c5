// Shader-graph nodes as the script symbols see them: use-counted nodes that
// may be viewed as a texture node or a surface node. The shader graph builds
// its node kinds on these classes.
#pragma once

#include <cstdint>

class MTexture;
class MSurface;

class MShaderNode {
public:
    MShaderNode() : useCount(0) {}
    MShaderNode(const MShaderNode&) = delete;
    MShaderNode& operator=(const MShaderNode&) = delete;
    virtual ~MShaderNode() {}

    void addUse() { ++useCount; }
    // Releases one use; the last one deletes the node.
    void dropUse() {
        if (useCount <= 1)
            delete this;
        else
            --useCount;
    }
    uint64_t getUseCount() const { return useCount; }

    // Releases what the node refers to.
    virtual void clear() {}
    // The node as a texture node, null unless it is one.
    virtual MTexture* isMTexture() { return nullptr; }
    // The node as a surface node, null unless it is one.
    virtual MSurface* isMSurface() { return nullptr; }

private:
    uint64_t useCount;
};

class MTexture : public MShaderNode {
public:
    MTexture* isMTexture() override { return this; }
};

class MSurface : public MShaderNode {
public:
    MSurface* isMSurface() override { return this; }
};
