// A LightWave host of our own for tests: every operation the host plug-in light, camera and the
// host-backed textures call answers fixed values the test sets, and counts what it was asked.
// Operations that render threads call only read the fixed values (their counters are atomic).
#pragma once

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "lightwave/lw_plugin.h"
#include "lights/light_plugin.h"
#include "lightwave/object/lw_core_tools.h"
#include "sampling/camera_plugin.h"

class FakeHost : public LwPlugin {
public:
    int link(const int*) override { return 1; }
    void destroy() override {}
    const char* name() override { return "fakehost"; }
    const char* description(char*) override { return "test host"; }

    // ---- camera: parallel rays along +z from (x, y, 0) of the film, with a fixed filter
    int cameraInformation(LwCameraInformation* info, double time) override {
        infoTime = time;
        infoPreset = *info;
        info->item = &cameraItem;
        return 1;
    }
    int cameraItemTransform(void* item, double, LwCameraTransform* out) override {
        transformItem = item;
        transformPreset = *out;
        std::memcpy(out->position, itemPosition, sizeof itemPosition);
        std::memcpy(out->axes, itemAxes, sizeof itemAxes);
        return 1;
    }
    void* cameraCreate(int item, double& fw, double& fh, double time, double aspect) override {
        createdItem = item;
        askedFilm[0] = fw;
        askedFilm[1] = fh;
        createdTime = time;
        createdAspect = aspect;
        fw = film[0];
        fh = film[1];
        return &cameraInstance;
    }
    void cameraRelease(void* instance) override {
        if (instance == &cameraInstance) released++;
    }
    int cameraEvaluate(void* instance, LwCameraEval* rec, double x, double y, double, double,
                       double) override {
        if (instance != &cameraInstance) return 0;
        evaluations++;
        // Points beyond the film's right edge have no ray.
        if (x > rightEdge) return 0;
        rec->origin[0] = x;
        rec->origin[1] = y;
        rec->origin[2] = 0.0;
        rec->direction[0] = 0.0;
        rec->direction[1] = 0.0;
        rec->direction[2] = 1.0;
        std::memcpy(rec->filter, filter, sizeof filter);
        return 1;
    }

    // ---- light: `records` equal records from a light at lightAt toward the point handed over
    void* lightCreate(void* hostData) override {
        createdFrom = hostData;
        return refuseLight ? nullptr : &lightInstance;
    }
    void lightAccessCreate(LwLightAccess* a) override {
        a->hostData = nullptr;
        a->time = -1.0;
    }
    void lightAccessTime(LwLightAccess* a, double t) override { a->time = t; }
    int lightInit(void* instance, LwLightSetup const* setup, LwLightAccess* a, int samples,
                  int* perSlice) override {
        if (instance != &lightInstance) return 0;
        setupSeen = *setup;
        accessSeen = *a;
        samplesSeen = samples;
        *perSlice = recordsPerSlice;
        return initFlags;
    }
    // Keeps the last call unless keepCalls is off (for several threads at once).
    int lightEvaluate(void* instance, LwLightCall* call, st_LWIllumination* out, double weight) override {
        if (instance != &lightInstance) return 0;
        if (keepCalls) {
            lastCall = *call;
            lastWeight = weight;
        }
        double d[3], len2 = 0.0;
        for (int i = 0; i < 3; i++) {
            d[i] = call->point[i] - lightAt[i];
            len2 += d[i] * d[i];
        }
        const double len = std::sqrt(len2);
        const int n = records < recordsPerSlice ? records : recordsPerSlice;
        for (int k = 0; k < n; k++) {
            st_LWIllumination& r = out[k];
            std::memcpy(r.color, lightColour, sizeof lightColour);
            r.intensity = intensity;
            for (int i = 0; i < 3; i++)
                r.direction[i] = d[i] / len;
            r.distance = len;
        }
        return records; // may claim more than it had room for
    }
    int lightPhotons(void* instance, int count, LwLightPhoton* out) override {
        if (instance != &lightInstance) return 0;
        photonsAsked = count;
        const int n = count < photons ? count : photons;
        for (int k = 0; k < n; k++)
            out[k] = photon;
        return photons;
    }
    void lightFree(void* instance) override {
        if (instance == &lightInstance) lightsFreed++;
    }

    char lightInstance = 0;
    bool refuseLight = false, keepCalls = true;
    int recordsPerSlice = 4, records = 1, initFlags = 0;
    double lightAt[3] = {0.0, 4.0, 0.0};
    double lightColour[3] = {1.0, 0.5, 0.25};
    double intensity = 2.0;
    int photons = 0;
    LwLightPhoton photon{};
    void* createdFrom = nullptr;
    LwLightSetup setupSeen{};
    LwLightAccess accessSeen{};
    int samplesSeen = -1, photonsAsked = -1, lightsFreed = 0;
    LwLightCall lastCall{};
    double lastWeight = -1.0;

    // ---- shading: textures, layers and nodes answer fixed values; the last record is kept, and
    // whether the ray the record was made for was the calling thread's current ray
    int currentThread() override { return hostThread; }
    void evalNodeTexture(void* texture, st_LWMicropol* rec, double* h) override {
        answer(texture, rec, h, textureAnswer, textureCalls);
    }
    void evalLayer(void* layer, st_LWMicropol* rec, double* h) override {
        answer(layer, rec, h, layerAnswer, layerCalls);
    }
    void evalNode(void* node, LWNodalAccess_t* rec, double* out) override {
        std::lock_guard<std::mutex> hold(lock);
        nodeCalls++;
        lastHandle = node;
        lastNodal = *rec;
        nodeSamples = rec->hit.sampler ? rec->hit.sampler->samples : -1;
        checkCurrent(rec->hit.slot);
        for (int i = 0; i < nodeAnswerCount; i++)
            out[i] = nodeAnswer[i];
        rec->hit.bumpHeight = bumpAnswer;
    }

    // A sky above the horizon, ground below; every request counted.
    void backdrop(const double* direction, double* colour) override {
        backdropCalls++;
        double const* c = direction[1] > 0.0 ? sky : ground;
        colour[0] = c[0];
        colour[1] = c[1];
        colour[2] = c[2];
    }
    int environment() override { return hasEnvironment; }
    // The environment: a fixed additive term and factor; what it was handed is kept (not for
    // several threads at once unless keepEnvironment is off).
    void* environmentAccess(RayDataWritter* ray) override {
        environmentCalls++;
        if (keepEnvironment) {
            std::lock_guard<std::mutex> hold(lock);
            accessWriter = ray;
            checkCurrent(ray);
        }
        return &environmentHandle;
    }
    void environmentEvaluate(void* access, const double* origin, const double* direction, rgb& add,
                             rgb& factor, double zero, const LwEnvironmentSampling& sampling, int codeA,
                             int codeB, int depth) override {
        if (keepEnvironment) {
            std::lock_guard<std::mutex> hold(lock);
            environmentSeen = EnvironmentCall{access,
                                              {origin[0], origin[1], origin[2]},
                                              {direction[0], direction[1], direction[2]},
                                              add,
                                              zero,
                                              sampling,
                                              codeA,
                                              codeB,
                                              depth};
            checkCurrent(accessWriter);
        }
        add = environmentAdd;
        factor = environmentFactor;
    }
    struct EnvironmentCall {
        void* access;
        double origin[3], direction[3];
        rgb addIn;
        double zero;
        LwEnvironmentSampling sampling;
        int codeA, codeB, depth;
    };
    char environmentHandle = 0;
    bool keepEnvironment = true;
    rgb environmentAdd{0.1f, 0.2f, 0.3f}, environmentFactor{0.5f, 0.25f, 0.75f};
    std::atomic<long> environmentCalls{0};
    RayDataWritter* accessWriter = nullptr;
    EnvironmentCall environmentSeen{};

    double sky[3] = {0.2, 0.4, 0.8}, ground[3] = {0.3, 0.2, 0.1};
    std::atomic<long> backdropCalls{0};
    int hasEnvironment = 0;
    // The surface shader keeps the record it was given (not for several threads at once unless
    // keepShader is off), then sets diffuse, replacement fraction and colour.
    int evalSurfaceShader(st_LWShaderAccess* rec) override {
        if (keepShader) {
            std::lock_guard<std::mutex> hold(lock);
            lastShaderIn = *rec;
            checkCurrent(rec->hit.slot);
        }
        rec->diffuse = shaderDiffuse;
        if (shaderTransparency >= 0.0) rec->transparency = shaderTransparency;
        rec->replacement = shaderReplacement;
        std::memcpy(rec->replacementColor, replacementColour, sizeof replacementColour);
        return 1;
    }
    int shaderFlags() override { return tintAnswer; }

    bool keepShader = true;
    st_LWShaderAccess lastShaderIn{};
    double shaderDiffuse = 0.0, shaderReplacement = 0.0;
    double shaderTransparency = -1.0; // left as the record came when negative
    double replacementColour[3] = {0.1, 0.2, 0.3};
    int tintAnswer = 0;
    void sampleCallback(void* data, const double* sample) override {
        std::lock_guard<std::mutex> hold(lock);
        callbackData = data;
        std::memcpy(lastSample, sample, sizeof lastSample);
        samplesPosted++;
    }
    const wsettings* settings() override { return hostSettings; }

    void* callbackData = nullptr;
    double lastSample[6] = {0, 0, 0, 0, 0, 0};
    int samplesPosted = 0;
    const wsettings* hostSettings = nullptr;
    int hostThread = 0;
    double textureAnswer[4] = {0.2, 0.6, 0.9, 0.0};
    double layerAnswer[4] = {0.3, 0.4, 0.5, 0.25};
    double nodeAnswer[13] = {0.7, 0.1, 0.3, 0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int nodeAnswerCount = 4;
    double bumpAnswer = 0.125;
    std::mutex lock;
    long textureCalls = 0, layerCalls = 0, nodeCalls = 0, notCurrent = 0;
    int nodeSamples = -1;
    RayCore* slotRay = nullptr;
    void* lastHandle = nullptr;
    st_LWMicropol lastMicropol{};
    LWNodalAccess_t lastNodal{};
    double presetSeen[4] = {0, 0, 0, 0};

    char cameraItem = 0, cameraInstance = 0;
    float itemPosition[3] = {0.0f, 0.0f, 0.0f};
    float itemAxes[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    double film[2] = {4.0, 2.0};
    double rightEdge = 1e30;
    double filter[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    // What the camera handed over.
    double infoTime = -1.0;
    LwCameraInformation infoPreset;
    void* transformItem = nullptr;
    LwCameraTransform transformPreset;
    int createdItem = -1;
    double askedFilm[2] = {0.0, 0.0};
    double createdTime = -1.0, createdAspect = -1.0;
    int released = 0;
    std::atomic<long> evaluations{0};

private:
    // Keeps what a texture or layer evaluation was handed, then answers.
    void answer(void* handle, st_LWMicropol* rec, double* h, double const* values, long& calls) {
        std::lock_guard<std::mutex> hold(lock);
        calls++;
        lastHandle = handle;
        lastMicropol = *rec;
        std::memcpy(presetSeen, h, sizeof presetSeen);
        checkCurrent(rec->hit.slot);
        std::memcpy(h, values, 4 * sizeof(double));
        rec->hit.bumpHeight = bumpAnswer;
    }
    // The bridge's answer to "which ray is this call for" must be the record's; the ray is kept.
    void checkCurrent(RayDataWritter* slot) {
        slotRay = slot ? slot->ray : nullptr;
        if (!coreTools || !slot || coreTools->currentWriter(nullptr) != slot) notCurrent++;
    }
};
