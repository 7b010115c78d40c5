// The legacy view wrapper of the animation test: view modes and text in the built-in font.
#include "platform/tests/mult_old.h"

#include "platform/mult_base.h"
#include "platform/pt_base.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"

MultOldStarter multOldStarter;

MultOldStarter::~MultOldStarter() {
    releaseFont();
}

void MultOldStarter::releaseFont() {
    PGFont* f = font;
    font = nullptr;
    pgDrop(f);
}

bool MultOldStarter::setMode(MultViewModeType mode) {
    paletted = 0;
    // Also turns away MultViewModeClose, which is 6; MultViewMode() handles it before coming here.
    if (mode > MultViewMode640x480 || mode < 0) return false;
    if (!frame) {
        if (stream) *stream << "PGMultipWrapper: Graphics not supported on this platform" << pgtsEndLine;
        return false;
    }
    // Modes 0 to 3 are the paletted ones, so this depends on the order of the enum.
    paletted = mode <= MultViewMode640x480Pal2 ? 1 : 0;
    const bool small =
        mode == MultViewMode320x200Pal || mode == MultViewMode320x200Pal2 || mode == MultViewMode320x200;
    pgSize size;
    size.width = small ? 320 : 640;
    size.height = small ? 200 : 480;
    // Sized before opening, since a closed frame passes its stored size to the new window; an open
    // one is resized in place and kept.
    frame->resize(size);
    if (!font) {
        font = PGFont::createDefaultFont();
        pgTake(font);
    }
    if (frame->stateFlags & pgStateOpen) return true;
    // Has to be set before open(), which copies the clip flag to the toolkit frame.
    frame->bufferFlags |= pgBufferClip;
    if (frame->open()) return true;
    if (stream) *stream << "PGMultipWrapper: Graphics not supported on this platform" << pgtsEndLine;
    return false;
}

bool MultViewMode(MultViewModeType mode) {
    MultOldStarter& s = multOldStarter;
    // The borrowed frame and stream are taken afresh on every call: a root made anew since
    // the last call has new ones.
    MultInit();
    s.root = MultNativeBase();
    s.frame = s.root && s.root->getPXBase() ? s.root->getPXBase()->getMainFrame() : nullptr;
    s.stream = s.root && s.root->getPTBase() ? s.root->getPTBase()->getMainStream() : nullptr;
    bool ok;
    if (mode == MultViewModeClose) {
        if (s.frame) s.frame->close();
        s.releaseFont();
        ok = true;
    } else {
        ok = s.setMode(mode);
        if (!ok) s.releaseFont();
    }
    // Fetched last, because opening or resizing can give the frame another buffer, and MultText()
    // draws through this pointer.
    s.raster = s.frame ? s.frame->getFrameRaster() : nullptr;
    return ok;
}

void MultText(int x, int y, int colour, char const* text, PGFont const* font) {
    MultOldStarter& s = multOldStarter;
    // A null font selects the built-in one, which exists only after a mode was set. Without a
    // raster or font the text is silently skipped.
    PGFont const* f = font ? font : s.font;
    if (!s.raster || !f) return;
    pgPoint p;
    p.x = x;
    p.y = y;
    s.raster->drawText(text, p, pgColor(colour), *f);
}
