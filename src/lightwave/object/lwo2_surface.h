// The surfaces and envelopes of one LightWave object as its file gives them. Minimal form: a
// surface record carries its name and the place of that name among the object's tags; the channel
// values, texture blocks and their conversion come with the surface records. Envelopes are
// complete: the object file's ENVL chunks, found by their index.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/autoobject.h"
#include "core/t_string.h"
#include "core/use_counted.h"
#include "lightwave/scene/envelope.h"

// One animated value of an object file: a channel with a key holder of its own; the channel's
// identifier holds the ENVL index.
class Envelope : public autoobject {
public:
    Envelope() = default;
    ~Envelope() override {}

    EnvelopeCore core;
};

// The name part of a surface record.
class OsLwo2SurfaceName {
public:
    t_string name;
    int64_t tagIndex = 0; // place of the name among the object's tags, -1 when it is not one
};

class OsLwo2Surface : public OsLwo2SurfaceName {
public:
    OsLwo2Surface() = default;
    OsLwo2Surface(const OsLwo2Surface&) = delete;
    OsLwo2Surface& operator=(const OsLwo2Surface&) = delete;
    virtual ~OsLwo2Surface() {}

    // Back to the defaults: no name, tag index 0.
    virtual void init() {
        name.free();
        tagIndex = 0;
    }
};

// The counted table of an object's surface records (in SURF chunk order once the table is made)
// and its envelopes.
class Lwo2SurfaceInfo : public UseCounted<Lwo2SurfaceInfo> {
public:
    Lwo2SurfaceInfo() = default;
    virtual ~Lwo2SurfaceInfo() {}

    // A new, constructed surface record owned by the info.
    OsLwo2Surface* allocSurface();
    // A new envelope owned by the info.
    Envelope* allocEnvelope();
    // The table of n entries, all empty; n = 0 means one per record made so far, and no table
    // when there are none. Returns the table (null when none).
    OsLwo2Surface** allocSurfacesTab(uint64_t n);

    uint64_t surfaceCount() const { return surfaces.size(); }
    OsLwo2Surface* surfaceRecord(uint64_t i) const { return i < surfaces.size() ? surfaces[i].get() : nullptr; }
    uint64_t envelopeCount() const { return envelopes.size(); }
    Envelope* envelopeRecord(uint64_t i) const { return i < envelopes.size() ? envelopes[i].get() : nullptr; }
    // The envelope of an ENVL index (the last one made with it), null for 0 or none.
    Envelope* findEnvelope(int32_t index) const;

    using UseCounted<Lwo2SurfaceInfo>::useCount;

    std::vector<OsLwo2Surface*> surfaceTable; // surface index -> record

private:
    std::vector<std::unique_ptr<OsLwo2Surface>> surfaces; // in the order they were made
    std::vector<std::unique_ptr<Envelope>> envelopes;
};
