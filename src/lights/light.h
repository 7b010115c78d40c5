// A light as the scene store uses it so far: what a group asks of its lights when it prepares
// them for rendering, releases them and lists them. Stand-in until the lights are built: the
// kinds, sampling and shading come with them.
#pragma once

class ObjectHolder;
class Scene;
struct LightInfo;

// What a light is told when it is prepared for rendering.
struct LightInitInfo {
    LightInfo* entry;
    ObjectHolder* holder;
    int flags;
};

class Light {
public:
    Light() = default;
    Light(const Light&) = delete;
    Light& operator=(const Light&) = delete;
    virtual ~Light() = default;

    // Prepares the light for rendering; false on failure.
    virtual bool initExitRaytrace(LightInitInfo* info) {
        (void)info;
        return true;
    }
    // Releases what the light holds in the group (its memory stays in the group's arena).
    virtual void free(ObjectHolder const& group) { (void)group; }
    // The light's power, for listings.
    virtual float mPowerSlow(Scene const& scene) const {
        (void)scene;
        return 0.0f;
    }

    // Bit 0: casts shadows.
    int flags = 0;
};
