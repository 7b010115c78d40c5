// The per-thread store of per-level ray extension data, apart from the ray records so that its
// owner, the render scene, need not see them.
#pragma once

#include <cstddef>

// 48 bytes for every recursion level and one more byte per thread, allocated at frame start and
// freed at frame exit.
class ray_ext_holder {
public:
    ray_ext_holder() = default;
    ray_ext_holder(ray_ext_holder const&) = delete;
    ray_ext_holder& operator=(ray_ext_holder const&) = delete;
    ~ray_ext_holder() { free(); }

    // False when memory runs out (the store is then empty).
    bool alloc(int threads, int maxRecursion);
    void free();

    unsigned char* threadData(int thread) const { return data_ + static_cast<size_t>(thread) * stride_; }
    size_t stride() const { return stride_; }
    int threads() const { return threads_; }

private:
    unsigned char* data_ = nullptr;
    size_t stride_ = 0;
    int threads_ = 0;
};
