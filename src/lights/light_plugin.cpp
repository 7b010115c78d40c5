// The light whose illumination a host's light plug-in computes through the host port.
#include "lights/light_plugin.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "core/prand.h"
#include "lights/photon_cripled.h"
#include "shapes/ray_root.h"

// Without a root the exponent is 0.5, so a weight of 0.25 gives 0.5. The comparison also sends
// negative and NaN weights to 0, which keeps pow away from them.
double hostWeightPower(RayCore const& ray) {
    const float exponent = ray.root ? ray.root->vnh.rcpGamma : 0.5f;
    return ray.weight > 0.0f ? std::pow(double(ray.weight), double(exponent)) : 0.0;
}

int hostSampleCount(int budget, RayCore const& ray) {
    return hostSampleCount(budget, hostWeightPower(ray), ray.root);
}

// With a budget of 16 and a weight power of 0.3 the product is 4.8: r below 0.2 truncates to 4,
// anything higher to 5, so the average stays 4.8. Without a root r is 0 and the count simply
// rounds down.
int hostSampleCount(int budget, double weightPower, RayRoot* root) {
    const double importance = weightPower < 1.0 ? weightPower : 1.0;
    const float r = root ? rand(root) : 0.0f;
    const double n = std::trunc(double(budget) * importance + r);
    // The limits are tested while n is still a double, because converting a value outside the
    // range of int is undefined.
    return n < 1.0 ? 1 : n > 2147483647.0 ? 2147483647 : int(n);
}

// The instance and buffer pointers are cleared before the port is tested, so after a refusal
// irradiance, cripledGetPhotons and free all find null and do nothing with the host. Any earlier
// instance and buffer must be freed before calling this again, since their pointers are
// overwritten.
bool l_lw::init(LwLightPort* hostPort, vec const& position, axis const& axes, float photons,
                rgb const& colour, void* hostData, int sampleCount, char falloffMode, float reference,
                int item, float a, float b, int threadSlices) {
    initPlacement(position, colour);
    port = hostPort;
    instance = nullptr;
    buffer = nullptr;
    photonPower = photons;
    samples = sampleCount;
    falloff = falloffMode;
    referenceDistance = reference;
    if (!port) {
        photonPower = 0.0f;
        return false;
    }
    return initLowLevel(axes, hostData, item, a, b, threadSlices);
}

// Relies on init having set a non-null port, the placement and the sample count.
bool l_lw::initLowLevel(axis const& axes, void* hostData, int item, float a, float b, int threadSlices) {
    instance = port->lightCreate(hostData);
    if (!instance) {
        photonPower = 0.0f;
        return false;
    }
    setup = LwLightSetup{};
    setup.item = item;
    setup.a = a;
    setup.zero = 0.0;
    setup.b = b;
    setup.one = 1;
    port->lightAccessCreate(&access);
    port->lightAccessTime(&access, b);
    // Set after lightAccessCreate, so it replaces whatever that call left in the first word.
    access.hostData = hostData;

    vec p;
    getPosition(&p, 0.5f);
    at[0] = p.x;
    at[1] = p.y;
    at[2] = p.z;
    axis inverse;
    axes.reverse(&inverse);
    inverse.transpose();
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            axesRows[i * 3 + j] = axes.r[i][j];
            inverseRows[i * 3 + j] = inverse.r[i][j];
        }

    int perSlice = 0;
    int answer = port->lightInit(instance, &setup, &access, samples, &perSlice);
    // Bit 0x1 only stops photons; illumination still works. Either bit of 0x30 switches off the
    // fall-off applied in irradiance, overriding the mode given to init.
    if (answer & 0x1) photonPower = 0.0f;
    if (answer & 0x30) falloff = falloffNone;
    // The host's count sizes every thread's slice: bounded, so that a wrong answer cannot ask for
    // unbounded memory.
    recordsPerSlice = perSlice < 0 ? 0 : perSlice > maxRecordsPerSlice ? maxRecordsPerSlice : perSlice;
    slices = threadSlices < 1 ? 1 : threadSlices > maxThreadSlices ? maxThreadSlices : threadSlices;
    // A count of 0 leaves the buffer null yet still succeeds: irradiance then stays black, while
    // photons can still be asked for.
    if (recordsPerSlice) {
        buffer = new (std::nothrow) st_LWIllumination[static_cast<size_t>(slices) * recordsPerSlice];
        if (!buffer) {
            port->lightFree(instance);
            instance = nullptr;
            photonPower = 0.0f;
            return false;
        }
    }
    return true;
}

void l_lw::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    const int thread = ray.root ? ray.root->threadNumber : 0;
    // The output is already black here, so these exits add no light. A thread number outside the
    // allocated slices has no records of its own to write to.
    if (!instance || !buffer || thread < 0 || thread >= slices) return;
    LwLightCall call;
    call.access = access;
    call.root = ray.root;
    call.mode = ray.weight == 0.0f ? 3 : 2;
    const double weightPower = hostWeightPower(ray);
    call.samples = hostSampleCount(samples, weightPower, ray.root);
    call.normal[0] = ray.Ns.x;
    call.normal[1] = ray.Ns.y;
    call.normal[2] = ray.Ns.z;
    call.point[0] = ray.hitPoint.x;
    call.point[1] = ray.hitPoint.y;
    call.point[2] = ray.hitPoint.z;

    // Each thread writes only its own stretch, so no lock is needed here: with 10 records per
    // slice, thread 2 starts at record 20.
    st_LWIllumination* slice = buffer + static_cast<size_t>(thread) * recordsPerSlice;
    int count = port->lightEvaluate(instance, &call, slice, weightPower);
    if (count > recordsPerSlice) count = recordsPerSlice;
    if (count <= 0) return;
    const double reference = referenceDistance;
    for (int i = 0; i < count; i++) {
        // A copy, so the fall-off below leaves the host's record in the buffer unchanged.
        st_LWIllumination rec = slice[i];
        const double d = rec.distance;
        switch (falloff) {
        case falloffLinear: {
            // With a reference of 10, a distance of 5 leaves 0.5 and doubles the intensity; from
            // 10 on the result is 0, which also avoids dividing by zero.
            const double left = 1.0 - d / reference;
            rec.intensity = left > 0.0 ? rec.intensity / left : 0.0;
            break;
        }
        case falloffInverse:
            if (d > 0.0) rec.intensity *= reference / d;
            break;
        case falloffInverseSquare:
            // A reference of 10 at distance 5 multiplies by 4. At distance 0 the intensity is
            // kept, as the quotient would be infinite.
            if (d > 0.0) rec.intensity *= (reference / d) * (reference / d);
            break;
        default:
            break;
        }
        rgb c;
        sample(rec, ray, rdf, c);
        out.r += c.r;
        out.g += c.g;
        out.b += c.b;
    }
}

void l_lw::sample(st_LWIllumination const& rec, RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    // Written as a negated test so that a NaN intensity is dropped too, before any shadow ray is
    // set up.
    if (!(rec.intensity > 0.0)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    RayCore shadow;
    shadowRayFrom(ray, &shadow);
    // The record points from the light to the surface; the shadow ray and the receiver's response
    // need the opposite direction.
    shadow.direction = vec(-static_cast<float>(rec.direction[0]), -static_cast<float>(rec.direction[1]),
                           -static_cast<float>(rec.direction[2]));
    shadow.dist = rec.distance < double(FLT_MAX) ? static_cast<float>(rec.distance) : FLT_MAX;
    rgb response;
    rdf.incomingRdf(ray, shadow.direction, response);
    const double intensity = rec.intensity;
    out = rgb(static_cast<float>(response.r * rec.color[0] * intensity),
              static_cast<float>(response.g * rec.color[1] * intensity),
              static_cast<float>(response.b * rec.color[2] * intensity));
    modColor(&shadow, &out);
    applyShadow(shadow, &out);
}

// Returns how many photons were written, which may be fewer than count: one call yields at most
// 0x100000. The caller's array needs room for the smaller of the two.
unsigned long l_lw::cripledGetPhotons(unsigned long count, PhotonCripled* out) const {
    if (!(photonPower > 0.0f) || !instance || !count) return 0;
    // The host answers in an int; larger requests are asked in that size.
    const int asked = count > 0x100000ul ? 0x100000 : static_cast<int>(count);
    LwLightPhoton* records = new (std::nothrow) LwLightPhoton[static_cast<size_t>(asked)];
    if (!records) return 0;
    int n = port->lightPhotons(instance, asked, records);
    if (n > asked) n = asked;
    if (n < 0) n = 0;
    rgb tint;
    getStaticColor(&tint);
    for (int i = 0; i < n; i++) {
        LwLightPhoton const& p = records[i];
        // A record power of 0.5 with a photon power of 200 gives 100; a colour of 0.8 and a tint
        // of 0.5 then make that channel 40.
        const double s = p.power * photonPower;
        out[i].origin = vec(static_cast<float>(p.origin[0]), static_cast<float>(p.origin[1]),
                            static_cast<float>(p.origin[2]));
        out[i].direction = vec(static_cast<float>(p.direction[0]), static_cast<float>(p.direction[1]),
                               static_cast<float>(p.direction[2]));
        out[i].power =
            rgb(static_cast<float>(p.color[0] * s * tint.r), static_cast<float>(p.color[1] * s * tint.g),
                static_cast<float>(p.color[2] * s * tint.b));
    }
    delete[] records;
    return static_cast<unsigned long>(n);
}

// Clearing both pointers makes a repeated call harmless, and the port is touched only while an
// instance exists, so a light refused for lack of a port can be freed as well.
void l_lw::free(ObjectHolder const& group) {
    (void)group;
    if (instance) port->lightFree(instance);
    instance = nullptr;
    delete[] buffer;
    buffer = nullptr;
}
