// The legacy view wrapper of the animation test: fixed-size view modes on the platform root's
// main pixel frame, and text drawn with the built-in font.
#pragma once

#include "platform/pgui/pg_font.h"

class MultBase;
class PGTextStream;
class PXFrame;

enum MultViewModeType {
    MultViewMode320x200Pal = 0,
    MultViewMode640x480Pal = 1,
    MultViewMode320x200Pal2 = 2,
    MultViewMode640x480Pal2 = 3,
    MultViewMode320x200 = 4,
    MultViewMode640x480 = 5,
    MultViewModeClose = 6,
};

class MultOldStarter {
public:
    ~MultOldStarter();
    // Sizes and opens the frame for the mode; false (with a message, except for an unknown
    // mode) when the platform cannot show it.
    bool setMode(MultViewModeType mode);
    void releaseFont();

    PGFont* font = nullptr;
    PXFrame* frame = nullptr;       // borrowed
    PGTextStream* stream = nullptr; // borrowed
    PGRaster* raster = nullptr;     // the frame's current raster
    unsigned char paletted = 0;
    MultBase* root = nullptr; // the root the borrowed objects belong to (borrowed)
};

extern MultOldStarter multOldStarter;

bool MultViewMode(MultViewModeType mode);
void MultText(int x, int y, int colour, char const* text, PGFont const* font);
