// The Metropolis engine as paths and worker threads reach it: the vertex and path arenas, the
// image the chains' samples are splatted into, the mutation counts and the mutex that guards
// both, and the per-thread sample buffer.
// Stand-in: the engine's fields that paths and sample buffers use; the bootstrap, the chains and
// the mutations come with the engine itself. Samples are added to the pixel that contains them
// until the filtered splatter of the image sampler exists.
#pragma once

#include <cstdint>
#include <vector>

#include "core/rgb.h"
#include "core/threads.h"
#include "core/vec.h"
#include "gi/mlt_path.h"

class mlt_engine;

// One worker thread of the engine. Stand-in: its engine.
struct mlt_thread {
    mlt_engine* engine;
};

class mlt_engine {
public:
    // Samples of one worker thread on their way to the shared image. Only the flush takes the
    // engine mutex; after tryThreshold entries a flush is tried without waiting every tryPeriod
    // additions, and a full buffer always waits.
    struct mlt_sample_buffer {
        struct entry {
            vec2d pixel;
            rgb colour;
        };
        enum { bufferCapacity = 1000 };

        explicit mlt_sample_buffer(mlt_thread* thread) : owner(thread) {}
        void addsample(vec2d const& pixel, rgb const& colour);
        void empty() {
            used = 0;
            accepted = 0;
            mutations = 0;
            countdown = tryPeriod;
        }

        mlt_thread* owner;
        int32_t capacity = bufferCapacity;
        int32_t tryThreshold = 500;
        int32_t tryPeriod = 100;
        entry entries[bufferCapacity];
        int32_t used = 0;
        int32_t countdown = 100;
        uint32_t accepted = 0;
        uint32_t mutations = 0;
    };

    mlt_engine(int width, int height) : imageWidth(width), imageHeight(height), image(size_t(width) * height) {
        mutex.init();
    }
    mlt_engine(mlt_engine const&) = delete;
    mlt_engine& operator=(mlt_engine const&) = delete;

    // Splats the buffer's entries whose pixel coordinates are both above 0 and adds its counts,
    // under the engine mutex (waiting when wait is set, else false when the mutex is held). The
    // caller empties the buffer.
    bool addstatssamples_safe(mlt_sample_buffer const& b, char wait);

    p_ver_arena* vertexArena() { return &vertices; }
    path_arena* pathArena() { return &paths; }
    uint64_t mutationCount() const { return mutations; }
    uint64_t acceptedCount() const { return accepted; }
    rgb const& pixel(int x, int y) const { return image[size_t(y) * imageWidth + x]; }

    _c_mutex mutex;

private:
    void splat(vec2d const& position, rgb const& colour);

    p_ver_arena vertices;
    path_arena paths;
    int imageWidth;
    int imageHeight;
    std::vector<rgb> image;
    uint64_t mutations = 0;
    uint64_t accepted = 0;
};
