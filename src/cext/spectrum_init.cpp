// Reading the colour-matching table from the in-memory disk; the spectral
// tables themselves live in the core library.
#include <cstring>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "core/spectral_curve.h"

int spectrum_init() {
    cext_object* s = cext_fopen("dizavo:wRomDisk/SpectrumMatch.dat", "r");
    if (!s) return 0;
    float table[81][3];
    for (int k = 0; k < 81; k++)
        for (int a = 0; a < 3; a++)
            s->read(&table[k][a]);
    bool good = s->ok();
    fclose(s);
    // A short table leaves the tables as they were rather than half filled.
    if (!good) return 0;
    std::memcpy(spectral_curve::cie_colour_match, table, sizeof table);
    spectral_curve::buildTables();
    return 1;
}
