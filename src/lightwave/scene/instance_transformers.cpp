// Instance transformers: per-instance random rotation and scale, alignment to the surface normal,
// and fixed or copied axes, applied to every instance an item scatters.
#include "lightwave/scene/instance_transformers.h"

#include <cmath>

#include "core/direction_gen.h"
#include "lightwave/scene/anim_scene.h"
#include "mesh/mesh_processor.h"

namespace {

// Unsigned arithmetic wraps modulo 2^32, so overflow in the sums and shifts is well defined and
// one seed gives the same hash on every platform.
uint32_t integerHash(uint32_t a) {
    a = (a + 0x7ed55d16u) + (a << 12);
    a = (a ^ 0xc761c23cu) ^ (a >> 19);
    a = (a + 0x165667b1u) + (a << 5);
    a = (a + 0xd3a2646cu) ^ (a << 9);
    a = (a + 0xfd7046c5u) + (a << 3);
    a = (a ^ 0xb55a4f09u) ^ (a >> 16);
    return a;
}

// The point's normal when a normal-based transformer applies there: a mesh point used by a
// polygon and not claimed by a marker.
bool pointNormal(void const* point, InstanceAddData const& instance, vec& normal) {
    // A null record, as for a vertex-map row, has to be caught before polyCount is read.
    auto const* info = static_cast<MeshProcessor::PointInfo const*>(point);
    if (!info || info->polyCount == 0 || instance.marker) return false;
    normal = info->normal;
    return true;
}

// The frame whose y axis is y, with x from the direction r when it is not parallel to n.
axis frameAboutNormal(vec const& n, vec const& r) {
    // The y row takes -n unscaled, so the frame is orthonormal only for a unit normal. With n =
    // (0,1,0) and r = (1,0,0), x becomes (0,0,1), y (0,-1,0) and z (1,0,0).
    axis m;
    m.r[1] = -n;
    vec x = cross(r, n);
    // The cross product vanishes when r is zero or parallel to n. Normalizing it would give no
    // direction, so the frame is then built from the y row alone.
    if (x.x == 0.0f && x.y == 0.0f && x.z == 0.0f) {
        m.fromvecy();
        return m;
    }
    m.r[0] = normalizeRefined(x);
    m.r[2] = normalizeRefined(cross(m.r[0], m.r[1]));
    return m;
}

} // namespace

vec normalizeRefined(vec const& v) {
    float q = dot(v, v);
    // Written as a negated test so that a NaN length also returns v unchanged.
    if (!(q > 0.0f)) return v;
    float r = 1.0f / std::sqrt(q);
    // An exact root is a fixed point of this step: q = 4 and r = 0.5 give r * -0.5 * (1 - 3) =
    // 0.5.
    r = r * -0.5f * (r * r * q - 3.0f);
    return v * r;
}

int instance_transformer::init_seed(int& seed) {
    // The factor is about 2^-32 and maps the hash onto 0 to 1. Hashing first keeps neighbouring
    // seeds, which it_list hands out, from starting at neighbouring values.
    float value = static_cast<float>(integerHash(static_cast<uint32_t>(seed)) * 2.32830644e-10);
    if (value > 1.0f) value = 0.5f;
    seedValue = value;
    state = value;
    return 0;
}

float instance_transformer::next() {
    state = feep2fulldet(state, seedValue);
    return state;
}

it_rotator::it_rotator(float minAngle, float maxAngle, vec const& axisDirection)
    : minimum(minAngle), maximum(maxAngle), rotationAxis(normalizeRefined(axisDirection)) {}

void it_rotator::transform(void const*, InstanceAddData& instance) {
    float s = next();
    float angle = minimum + s * (maximum - minimum);
    instance.axes.rotate(quaternion(rotationAxis, angle));
}

void it_scaler::transform(void const*, InstanceAddData& instance) {
    // A single draw serves all chosen rows, so they keep their proportions; mask 5 scales x and z
    // alike. Bounds 1 and 3 with s = 0.25 give 1.5.
    float s = next();
    float k = minimum + (maximum - minimum) * s;
    for (int i = 0; i < 3; ++i)
        if (mask & (1 << i)) instance.axes.r[i] *= k;
}

it_copyaxes::it_copyaxes(AnimScene* s, const char* name, bool rev) : scene(s), itemName(name), reverse(rev) {}

void it_copyaxes::init_time(float time) {
    // Reset first, so that a failed lookup or a flat frame doesn't keep the axes of an earlier
    // time.
    frame = axis::identity();
    AnimObject* item = scene ? scene->findObject(itemName.c_str()) : nullptr;
    if (!item) return;
    AnimPosition p{vec(0.0f, 0.0f, 0.0f), axis::identity()};
    item->getWorldCoords(time, p);
    if (!reverse) {
        frame = p.ax;
        return;
    }
    axis inverse;
    float det = p.ax.reverse(&inverse);
    // A flat frame has no inverse: instances are then left as they are.
    if (det != 0.0f && std::isfinite(det)) frame = inverse;
}

void it_copyaxes::transform(void const*, InstanceAddData& instance) {
    instance.axes *= frame;
}

void it_normalrot::transform(void const* point, InstanceAddData& instance) {
    vec n;
    if (!pointNormal(point, instance, n)) return;
    axis m;
    m.r[1] = -n;
    m.fromvecy();
    instance.axes *= m;
}

void it_normalrandrot::transform(void const* point, InstanceAddData& instance) {
    vec n;
    if (!pointNormal(point, instance, n)) return;
    // Separate declarators fix the order of the draws, which constructor arguments would not.
    // Points rejected above draw nothing, so they don't advance the sequence.
    float a = next(), b = next(), c = next();
    vec r(2.0f * a - 1.0f, 2.0f * b - 1.0f, 2.0f * c - 1.0f);
    instance.axes *= frameAboutNormal(n, r);
}

it_normaldirrot::it_normaldirrot(vec const& d) : direction(normalizeRefined(d)) {}

void it_normaldirrot::transform(void const* point, InstanceAddData& instance) {
    vec n;
    if (!pointNormal(point, instance, n)) return;
    instance.axes *= frameAboutNormal(n, direction);
}

void it_patternaxisgrab::transform(void const*, InstanceAddData& instance) {
    // Normal-based transformers skip instances with a marker, so in a mixed list only one of the
    // two kinds aligns a given instance.
    if (instance.marker) instance.axes *= instance.markerAxes;
}

// Each item must come from new and be appended only once. Emptying the vector lets the destructor
// run clear again without a second delete.
void it_list::clear() {
    for (instance_transformer* t : items)
        delete t;
    items.clear();
}

void it_list::init_seed(int seed) {
    int running = seed;
    for (instance_transformer* t : items) {
        // Passed by reference so that a reseed can move it. From seed 10 with a reseed of step 5
        // in second place, the first item gets 10 and the third 17.
        t->init_seed(running);
        running += 1;
    }
}

void it_list::init_time(float time) {
    for (instance_transformer* t : items)
        t->init_time(time);
}

void it_list::transform(InstanceAddData& instance, void const* point) {
    // Order matters, as each transformer works on the axes left by those before it.
    for (instance_transformer* t : items)
        t->transform(point, instance);
}
