#include "render/render_view.h"
#include "sampling/pixel_orders.h"

// The preview does not report mouse clicks yet, so the interactive pixel orders keep their own
// centre and seeds.
bool pixelOrderClick(RenderView* view, int& x, int& y) {
    (void)view;
    x = y = 0;
    return false;
}
