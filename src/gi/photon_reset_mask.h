// The bits of a photon-map reset mask (PhotonData::reset, the "pm reset" command and every pm
// setting that makes maps stale). The maps and the commands live in different files; these names
// keep them agreeing on which bit frees what.
#pragma once

struct PhotonResetMask {
    enum : int {
        caustics = 0x1,    // the caustics map
        global = 0x2,      // the global and global indirect maps
        precomputed = 0x4, // the precomputed (precached) and precomputed indirect maps
        baked = 0x8,       // the objects' baked photon energy caches
        volume = 0x10,     // the volume map
        all = caustics | global | precomputed | baked | volume,
        // What a change to the precached maps' inputs makes stale: the maps and the caches baked
        // from them.
        precachedAndBaked = precomputed | baked,
        // What a change to the global build makes stale: the global maps and all derived from them.
        globalAndDerived = global | precachedAndBaked,
    };
};
