// Edge detection after a one-sample pass: every pixel compared with its left and upper neighbour
// in colour, surface normal and depth, and the differing pairs marked.
#include "sampling/edge_detector.h"

#include <cmath>
#include <new>

#include "bitmap/bitmap_lookup_types.h"
#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "shapes/ray_root.h"
#include "shapes/rgb_multi.h"
#include "sampling/sampler_view.h"

void EdgeDetectorSettings::normalize() {
    float* t[] = {&absolutePixel, &relativePixel, &normal, &zBuffer};
    // The tests ask for a value above the threshold, so FLT_MAX is what turns one off; a 0 left in
    // place would report nearly every difference. Negative thresholds pass through unchanged.
    for (float* v : t)
        if (*v == 0.0f) *v = FLT_MAX;
    maxPixelBrightness = std::fabs(maxPixelBrightness);
    if (maxPixelBrightness == 0.0f) maxPixelBrightness = FLT_MAX;
    geometry = 1;
}

static float min3(rgb const& c) {
    float m = c.r < c.g ? c.r : c.g;
    return m < c.b ? m : c.b;
}

static float max3(float a, float b, float c) {
    float m = a > b ? a : b;
    return m > c ? m : c;
}

// A channel that is 0 in both pixels differs by nothing (not 0 / 0, which would hide the other
// channels' differences).
static float relativeDifference(float a, float b) {
    float sum = a + b;
    return sum != 0.0f ? std::fabs(a - b) / sum : 0.0f;
}

// The order matters: the brightness limit can veto everything, then the absolute difference
// decides alone, and only pairs that pass both reach the relative test.
bool EdgeDetectorSettings::is_edge(ToneMapper const* toneMapper, rgb const& a, rgb const& b) const {
    rgb ma = a, mb = b;
    if (toneMapper) {
        toneMapper->map(&ma);
        toneMapper->map(&mb);
    }
    // The smallest channel of both pixels must exceed the limit. With a limit of 1, greys 2 and 9
    // stop here, while 2 and 0.5 go on and differ by 1.5.
    if (min3(ma) > maxPixelBrightness && min3(mb) > maxPixelBrightness) return false;
    if (max3(std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)) > absolutePixel) return true;
    float meanA = (ma.r + ma.g + ma.b) / 3.0f, meanB = (mb.r + mb.g + mb.b) / 3.0f;
    if (!((meanA > meanB ? meanA : meanB) > 0.0f)) return false;
    float rel =
        max3(relativeDifference(a.r, b.r), relativeDifference(a.g, b.g), relativeDifference(a.b, b.b));
    return rel > relativePixel;
}

bool EdgeDetectorSettings::normalEdge(rgb const& n1, rgb const& n2) const {
    bool zero1 = n1.r == 0.0f && n1.g == 0.0f && n1.b == 0.0f;
    bool zero2 = n2.r == 0.0f && n2.g == 0.0f && n2.b == 0.0f;
    // Without a normal buffer both normals are read as zero, so this line also keeps the test
    // silent then.
    if (zero1 || zero2) return zero1 != zero2;
    float dot = n1.r * n2.r + n1.g * n2.g + n1.b * n2.b;
    // For unit normals this runs from 0 (equal) through 0.5 (perpendicular) to 1 (opposite); a dot
    // product of 0.8 gives 0.1.
    return 0.5f - 0.5f * dot > normal;
}

bool EdgeDetectorSettings::depthEdge(float z1, float z2) const {
    // Depths 10 and 5 give 5 / 15 = 0.33. Two zero depths give 0 / 0, a NaN that compares false
    // and so is no edge.
    return z1 >= 0.0f && z2 >= 0.0f && std::fabs(z1 - z2) / (z1 + z2) > zBuffer;
}

void EdgeDetector::defaults() {
    for (EdgeDetectorSettings& s : slots)
        s.off();
    slots[0].absolutePixel = 0.1f;
    enhancedAA = 1;
    upsample = 0;
    undersampleThreshold = 0.0f;
    undersampleEdge = 1;
}

// FLT_MAX is above 0 too, so slots that are switched off still request both buffers; only
// thresholds of 0 or less do not.
uint32_t EdgeDetector::needBuffers() const {
    uint32_t r = 0;
    for (EdgeDetectorSettings const& s : slots) {
        if (s.zBuffer > 0.0f) r |= 1;
        if (s.normal > 0.0f) r |= 2;
    }
    return r;
}

namespace {
// One pixel's values for the pair tests.
struct EdgePixel {
    rgb colour;
    rgb normal;
    float depth;
    int slot;
};
} // namespace

bool EdgeDetector::markEdgesInternal(SamplerView& view) {
    BitmapMultiChannel* screen = view.screen();
    BitmapFloatRGB* colours = screen ? screen->colourBuffer(0) : nullptr;
    BitmapCharGray* mask = view.edgeMask();
    if (!colours || !mask) return true;
    // Cleared in a pass of its own because the pair loop also marks the left and upper pixels,
    // which it has already visited.
    for (int y = 0; y < mask->height(); y++)
        for (int x = 0; x < mask->width(); x++)
            mask->at(x, y).v = 0;
    ToneMapper const* tm = view.edgeToneMapper();
    BitmapFloatRGB* normals = view.normalBuffer();
    BitmapFloatGray* depths = view.depthBuffer();
    uint8_t const* slotBytes = view.edgeSlots();
    int width = colours->width();
    view.printLine("*** Detecting edges");
    ScreenWindow win = view.window();
    int height = win.y1 - win.y0;
    auto read = [&](int x, int y, EdgePixel& p) {
        colours->getcol(x, y, &p.colour);
        // The buffer keeps normals in their colour form: compared as colours, two equal
        // normals would differ.
        p.normal = normals ? normalFromColour(normals->at(x, y)) : rgb(0.0f, 0.0f, 0.0f);
        p.depth = depths ? depths->at(x, y).v : 0.0f;
        int s = slotBytes ? slotBytes[static_cast<long>(y) * width + x] : 0;
        // Clamped to keep the index inside slots: a byte of 200 selects slot 15.
        p.slot = s < slotCount ? s : slotCount - 1;
    };
    auto testWith = [&](EdgeDetectorSettings const& s, EdgePixel const& a, EdgePixel const& b) {
        if (s.is_edge(tm, a.colour, b.colour)) return true;
        // With upsampling on, the geometric tests are left to oversample_edges, called at the end;
        // colour is still tested here.
        if (!s.geometry || upsample != 0) return false;
        if (s.normalEdge(a.normal, b.normal)) return true;
        return depths && s.depthEdge(a.depth, b.depth);
    };
    auto pair = [&](EdgePixel const& a, EdgePixel const& b) {
        // A negative depth on either side rules out the colour test as well, however different the
        // colours are.
        if (depths && (a.depth < 0.0f || b.depth < 0.0f)) return false;
        if (testWith(slots[a.slot], a, b)) return true;
        // Either pixel's slot may report the edge; the second is tried only when it is a different
        // one.
        return b.slot != a.slot && testWith(slots[b.slot], a, b);
    };
    EdgePixel here, other;
    for (int y = win.y0; y < win.y1; y++) {
        if (upsample > 0) view.donePercent(static_cast<float>(y - win.y0) / static_cast<float>(height), 0, 0);
        for (int x = win.x0; x < win.x1; x++) {
            read(x, y, here);
            // Looking only left and up meets each pair of adjacent pixels once, and the window
            // checks keep pixels outside it from being read or marked.
            if (x != win.x0) {
                read(x - 1, y, other);
                if (pair(here, other)) mask->at(x, y).v = mask->at(x - 1, y).v = 1;
            }
            if (y != win.y0) {
                read(x, y - 1, other);
                if (pair(here, other)) mask->at(x, y).v = mask->at(x, y - 1).v = 1;
            }
        }
    }
    return oversample_edges(view) != 0;
}

void EdgeDetector::coneMarkEdgesInternal(SamplerView& view) {
    BitmapCharGray* mask = view.edgeMask();
    if (!mask) return;
    ScreenWindow win = view.window();
    auto odd = [&](int x, int y) {
        if (x < win.x0 || x >= win.x1 || y < win.y0 || y >= win.y1) return false;
        // Tests the low bit: 1 and 3 count as marked, while the 2 written during this scan does
        // not. Otherwise one mark would spread right and down across the window in a single call.
        return (mask->at(x, y).v & 1) != 0;
    };
    for (int y = win.y0; y < win.y1; y++)
        for (int x = win.x0; x < win.x1; x++) {
            if (mask->at(x, y).v != 0) continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; dy++)
                for (int dx = -1; dx <= 1 && !near; dx++)
                    if ((dx || dy) && odd(x + dx, y + dy)) near = true;
            if (near) mask->at(x, y).v = 2;
        }
    // Turning 2 into the odd 3 lets the next call widen from these pixels: a mark at x = 4 covers
    // 3 to 5 after one call and 2 to 6 after two.
    for (int y = win.y0; y < win.y1; y++)
        for (int x = win.x0; x < win.x1; x++)
            if (mask->at(x, y).v == 2) mask->at(x, y).v = 3;
}
