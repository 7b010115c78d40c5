// The same ray-casting benchmark on Embree 3, the peer the octree is measured against: one
// triangle geometry, single rays through rtcIntersect1, Embree's build on the given number of
// threads. Built only when Embree is installed; nothing of the renderer depends on it.
//   embree_cast DIR THREADS [CHECKSTEP]

#include "cast_common.h"

#include <embree3/rtcore.h>

#include <cfloat>
#include <cstdlib>
#include <limits>

namespace {

// Casts the scene's rays through Embree and reports build time and ray rates in the shared format.
// Main loads the inputs, builds and commits the scene, times both ray sets, and only then runs the
// optional check. The caster joins Embree to the shared templates: its chunk overload serves the
// timed run, its single-ray overload the check. It owns neither the scene nor the rays, so both
// must outlive it.
struct EmbreeCaster {
    RTCScene scene;
    float const* rays;

    double one(float const* ray) const {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh;
        rh.ray.org_x = ray[0];
        rh.ray.org_y = ray[1];
        rh.ray.org_z = ray[2];
        rh.ray.dir_x = ray[3];
        rh.ray.dir_y = ray[4];
        rh.ray.dir_z = ray[5];
        rh.ray.tnear = 0.0f;
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.time = 0.0f;
        rh.ray.mask = 0xFFFFFFFFu;
        rh.ray.id = 0;
        rh.ray.flags = 0;
        // Embree leaves the geometry ID untouched on a miss, so it must start out invalid for the
        // test after the call to work.
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rh);
        // On a hit Embree shortens tfar to the hit distance, in units of the direction's length. A
        // miss gives -1, as in the reference test, because 0 or more counts as a hit.
        return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? double(rh.ray.tfar) : -1.0;
    }
    void operator()(int, size_t first, size_t end, uint64_t& hits, double& sum) const {
        for (size_t i = first; i < end; i++) {
            double t = one(rays + 6 * i);
            if (t >= 0.0) {
                hits++;
                sum += t;
            }
        }
    }
    double operator()(int, float const* ray) const { return one(ray); }
};

} // namespace

int main(int argc, char** argv) {
    PGStdioStream out;
    cast::Inputs in;
    if (int status = cast::readInputs(out, argc, argv, "embree_cast DIR THREADS [CHECKSTEP]", in))
        return status;
    const int threads = in.threads;
    const size_t checkStep = in.checkStep, count = in.count;
    std::vector<float> const &tri = in.tri, &primary = in.primary, &diffuse = in.diffuse;

    std::string config = "threads=" + std::to_string(threads);
    RTCDevice device = rtcNewDevice(config.c_str());
    if (!device) {
        out << "!!! Embree device could not be made" << pgtsEndLine;
        return 1;
    }
    // The clock starts after the device exists, so the build time covers filling the buffers and
    // committing, but not device creation.
    double t0 = cast::now();
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                           3 * sizeof(float), 3 * count));
    unsigned* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), count));
    for (size_t i = 0; i < 9 * count; i++)
        v[i] = tri[i];
    // No vertices are shared: triangle 2 uses vertices 6, 7 and 8, which keeps the vertex buffer
    // in the same order as the input floats.
    for (size_t i = 0; i < 3 * count; i++)
        idx[i] = unsigned(i);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    // The attached scene holds its own reference to the geometry, so the local one can be dropped
    // before the scene is committed.
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    cast::printBuild(out, cast::now() - t0, count, threads);

    ez_group_implementation group;
    struct Set {
        char const* name;
        std::vector<float> const* rays;
    } sets[2] = {{"primary", &primary}, {"diffuse", &diffuse}};
    for (Set const& s : sets) {
        EmbreeCaster caster{scene, s.rays->data()};
        cast::SetResult r = cast::runSet(group, threads, s.rays->size() / 6, caster);
        cast::printSet(out, s.name, s.rays->size() / 6, r);
    }
    // A step of 0 skips the check. With 1,050 rays and a step of 100, ten rays are checked: 0, 100
    // and so on up to 900. Differences are printed but leave the exit status at 0.
    if (checkStep > 0)
        for (Set const& s : sets) {
            EmbreeCaster caster{scene, s.rays->data()};
            cast::checkSet(out, group, threads, s.name, tri, *s.rays, checkStep, caster);
        }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    return 0;
}
