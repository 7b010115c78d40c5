// The mouse click that pixel orders may start from: a new press of the first button in the
// view's preview window.
#include "platform/pgui/pg_types.h"
#include "render/preview.h"
#include "render/render_view.h"
#include "sampling/pixel_orders.h"

// A click is a new press of the first button since the previous question (getMouseCoords answers
// 8 for a readable position, plus 1 for such a press).
bool pixelOrderClick(RenderView* view, int& x, int& y) {
    x = y = 0;
    if (!view) return false;
    pgPoint p{};
    int r = view->pre()->getMouseCoords(p);
    if (!(r & 1)) return false;
    x = p.x;
    y = p.y;
    return true;
}
