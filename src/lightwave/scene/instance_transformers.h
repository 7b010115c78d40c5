// Instance transformers: small per-instance modifiers (random rotation and scale, alignment to the
// surface normal, fixed or copied axes) applied to every instance an item scatters over the points
// of a mesh or the rows of a vertex map. Each draws from its own quasi-random sequence, reset by
// init_seed, so a list gives the same instances for the same seed and instance order. A list is
// used on the scene-building thread only: every draw changes the transformer's state.
#pragma once

#include <cstdint>
#include <vector>

#include "core/t_string.h"
#include "core/vec.h"
#include "scene/instance_add.h"

class AnimScene;

class instance_transformer {
public:
    virtual ~instance_transformer() {}

    // point: the mesh point's record (MeshProcessor::PointInfo), null for vertex-map rows.
    virtual void transform(void const* point, InstanceAddData& instance) {
        (void)point;
        (void)instance;
    }
    // Resets the sequence from the seed; the running seed is left as it is.
    virtual int init_seed(int& seed);
    virtual void init_time(float time) { (void)time; }

    // The next element of the sequence.
    float next();

    float seedValue = 0.5f;
    float state = 0.5f;
};

// Moves the running seed of the transformers after it by its step.
class it_reseed : public instance_transformer {
public:
    explicit it_reseed(int step) : seedStep(step) {}
    int init_seed(int& seed) override {
        seed += seedStep;
        return seedStep;
    }
    int seedStep;
};

// Turns the frame about an axis by a random angle between the bounds (radians).
class it_rotator : public instance_transformer {
public:
    it_rotator(float minAngle, float maxAngle, vec const& axisDirection);
    void transform(void const* point, InstanceAddData& instance) override;
    float minimum, maximum;
    vec rotationAxis; // unit length
};

// Scales the frame's rows of the mask (1 x, 2 y, 4 z) by a random factor between the bounds.
class it_scaler : public instance_transformer {
public:
    it_scaler(int axisMask, float minFactor, float maxFactor)
        : mask(axisMask), minimum(minFactor), maximum(maxFactor) {}
    void transform(void const* point, InstanceAddData& instance) override;
    int mask;
    float minimum, maximum;
};

// Multiplies the frame by an item's axes at the scene time: the named item's world axes, or with
// the reverse flag their inverse. Until init_time finds the item the frame is the identity, which
// leaves instances as they are.
class it_copyaxes : public instance_transformer {
public:
    it_copyaxes(AnimScene* scene, const char* itemName, bool reverse);
    void transform(void const* point, InstanceAddData& instance) override;
    void init_time(float time) override;
    axis frame = axis::identity();
    AnimScene* scene;
    t_string itemName;
    bool reverse;
};

// Turns the frame so that its y axis points against the point's normal.
class it_normalrot : public instance_transformer {
public:
    void transform(void const* point, InstanceAddData& instance) override;
};

// As it_normalrot, with the other axes turned by a random direction.
class it_normalrandrot : public instance_transformer {
public:
    void transform(void const* point, InstanceAddData& instance) override;
};

// As it_normalrot, with the other axes fixed by a direction.
class it_normaldirrot : public instance_transformer {
public:
    explicit it_normaldirrot(vec const& direction);
    void transform(void const* point, InstanceAddData& instance) override;
    vec direction; // unit length
};

// Takes the frame of the mesh marker found at the point.
class it_patternaxisgrab : public instance_transformer {
public:
    void transform(void const* point, InstanceAddData& instance) override;
};

// The ordered transformers of an item; owns them.
class it_list : public InstanceTransformers {
public:
    it_list() = default;
    it_list(const it_list&) = delete;
    it_list& operator=(const it_list&) = delete;
    ~it_list() { clear(); }

    void append(instance_transformer* t) { items.push_back(t); }
    void clear();
    size_t size() const { return items.size(); }
    instance_transformer* at(size_t i) const { return items[i]; }

    // Seeds every transformer in order from a running seed that starts at seed and grows by one
    // after each (a reseed transformer moves it further).
    void init_seed(int seed) override;
    void init_time(float time);
    void transform(InstanceAddData& instance, void const* point) override;

private:
    std::vector<instance_transformer*> items;
};

// v scaled to unit length with the reciprocal square root refined by one Newton step; a zero
// vector stays zero.
vec normalizeRefined(vec const& v);
