// The search parameters the photon maps are read with: the caustics, global and global-indirect
// searches and the two precached ones, plus the stale marks that ask for the filters to be sized
// again after a map changes. The automatic sizing that fills them from the maps comes with the
// photon filters; until then they keep the values set here or by the scripts.
#pragma once

#include <cstdint>

#include "gi/photon_search_info.h"

class PhotonData;

struct PhotonFilters {
    enum { staleGlobal = 1, staleCaustics = 2 };

    explicit PhotonFilters(PhotonData* o) : owner(o) {
        caustics.defaults();
        global.defaults();
        globalIndirect.defaults();
        precached.defaults();
        precachedIndirect.defaults();
    }

    PhotonData* owner;
    PhotonSearchInfo caustics;
    PhotonSearchInfo global;
    PhotonSearchInfo globalIndirect;
    PhotonSmallSearchInfo precached;
    PhotonSmallSearchInfo precachedIndirect;
    uint8_t stale = staleGlobal | staleCaustics;
};
