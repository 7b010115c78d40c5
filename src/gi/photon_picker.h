// The emitting render objects of a scene, ordered with their cumulative power: the chance with
// which photon-guided gathering picks a point on an emitter, asked at a hit on one.
#pragma once

#include <cstdint>

class LightShapeGroupEntryInfo;
class SceneHolder;
struct RayCore;

struct PhotonPickerElement {
    LightShapeGroupEntryInfo const* entry;
    float cumulative; // power up to and including this emitter

    float sort_float() const { return cumulative; }
};

class PhotonPicker {
public:
    PhotonPicker() = default;
    PhotonPicker(PhotonPicker const&) = delete;
    PhotonPicker& operator=(PhotonPicker const&) = delete;
    ~PhotonPicker() { free(); }

    // Every render object of the holder's groups whose extras name an emitter entry with a shape
    // and a power above 0, in group and object order; no array when there is none.
    void create(SceneHolder const& holder);
    // For a ray that hit an emitter: the emitting shape's point-picking chance at the hit times
    // the emitter's share of the total power; 0 otherwise.
    float pickProbability(RayCore const& ray) const;
    void free();
    bool empty() const { return count == 0; }

    PhotonPickerElement* elements = nullptr;
    uint64_t count = 0;
};
