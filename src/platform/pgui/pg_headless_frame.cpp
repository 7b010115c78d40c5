// The frame without a window system: repaints and requests kept in memory.
#include "platform/pgui/pg_headless_frame.h"

PGHeadlessFrame::PGHeadlessFrame(PGThread* thread) : PGFrame(thread) {
    lock_.init();
}

void PGHeadlessFrame::repaintMsg(pgRect const* rect) {
    // Repaints come from timer threads and application threads alike.
    lock_.lock();
    ++requests_.count;
    requests_.lastWasAll = rect == nullptr;
    if (rect) requests_.last = *rect;
    lock_.unlock();
}

PGHeadlessFrame::Requests PGHeadlessFrame::requests() {
    lock_.lock();
    Requests r = requests_;
    lock_.unlock();
    return r;
}
