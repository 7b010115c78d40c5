// The environments a scene can have besides the neutral one: the aerial perspective of a
// physical sky, and a table that applies several environments in turn.
#pragma once

#include <cstdint>

#include "shading/environment.h"

class EasyThreadsGroup;
class PhySky;

// Aerial perspective: the colour seen along a ray is attenuated by the air between the ray's
// origin and its hit and gains the light the air scatters toward the origin (c = c T + L).
class ev_physky : public Environment {
public:
    enum : int32_t {
        // Every ray, whatever its weight.
        flagAllRays = 0x02,
        // Also rays of weight 0 that hit nothing.
        flagMissedRays = 0x08,
    };

    // Builds the sky's aerial-perspective tables on the group's threads (once per sky).
    ev_physky(EasyThreadsGroup& group, PhySky* sky, int flags);

    using Environment::modifycol;
    void modifycol(rgb& colour, Ray& ray) const override;

    // Whether a ray's colour is modified: rays of weight 0 (gather and probe rays) are left alone
    // unless the flags ask for them.
    bool applies(Ray const& ray) const;

    PhySky* sky; // kept alive by the compile context's shared links
    int32_t flags;
};

// Its members in list order, each on the colour the previous one left. Only the plain colour form
// of the members is applied, also to a multi-channel colour's main channel.
class ev_table : public Environment {
public:
    // A table of n members, stored behind the record; null without an allocator. The members are
    // set by the caller through members().
    static ev_table* make(class MShaderCompileContext& ctx, int n);

    using Environment::modifycol;
    void modifycol(rgb& colour, Ray& ray) const override;

    Environment const** members() { return reinterpret_cast<Environment const**>(this + 1); }
    Environment const* const* members() const {
        return reinterpret_cast<Environment const* const*>(this + 1);
    }

    int32_t count = 0;
};
