// Releasing a shader node's uses: kept with the node's declaration, so that every library that
// holds nodes (script symbols among them) releases them without the shading code.
#include "script/shader_node.h"

namespace {

// Nodes whose last use went while another node was being destroyed, linked through
// nextReleased; only the thread that builds the scene releases nodes.
thread_local MShaderNode* releaseQueue = nullptr;
thread_local bool releasing = false;

} // namespace

void MShaderNode::dropUse() {
    if (useCount > 1) {
        --useCount;
        return;
    }
    if (releasing) {
        nextReleased = releaseQueue;
        releaseQueue = this;
        return;
    }
    releasing = true;
    for (MShaderNode* n = this; n;) {
        delete n;
        n = releaseQueue;
        if (n) releaseQueue = n->nextReleased;
    }
    releasing = false;
}
