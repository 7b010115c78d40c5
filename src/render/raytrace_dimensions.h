// The dimension record of a ray-cast task, as a host reads it too.
#pragma once

#include <cstdint>

namespace Vorn {
// Bucket size, number of buckets and total size, x, y, z each.
struct RaytraceBufferDimensions {
    uint64_t bucketSize[3];
    uint64_t buckets[3];
    uint64_t total[3];
};
} // namespace Vorn
