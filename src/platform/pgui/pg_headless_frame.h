// A frame without a window system: its pixels live in memory (the frame buffer's image) and
// its events come from whoever calls the event entries (tests, or a program without display).
#pragma once

#include "core/threads.h"
#include "platform/pgui/pg_frame.h"

class PGHeadlessFrame : public PGFrame {
public:
    explicit PGHeadlessFrame(PGThread* thread);

    // Counts the redraw requests a window would get, and keeps the last rectangle.
    void repaintMsg(pgRect const* rect) override;

    struct Requests {
        int count = 0;
        bool lastWasAll = false;
        pgRect last;
    };
    Requests requests();

private:
    _c_mutex lock_;
    Requests requests_;
};
