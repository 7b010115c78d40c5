// Test helpers of the toolkit: a raster that records what reaches plots().
#pragma once

#include "platform/pgui/pg_raster.h"

#include <vector>

// Keeps one batch per plots() call, so tests can check how pixels were split into calls as well as
// their order.
struct RecordingRaster : PGRaster {
    // Mutable because plots() is const yet has to record.
    mutable std::vector<std::vector<pgPixel>> batches;

    void plots(pgPixel* pixels, unsigned long count) const override {
        // Copies the pixels, so the record does not depend on the caller's array afterwards.
        batches.emplace_back(pixels, pixels + count);
    }
    std::vector<std::pair<int, int>> points() const {
        std::vector<std::pair<int, int>> out;
        for (auto const& b : batches)
            for (pgPixel const& p : b)
                out.emplace_back(p.x, p.y);
        return out;
    }
    // Joins the batches in call order, repeated pixels included.
    std::vector<pgPixel> pixels() const {
        std::vector<pgPixel> out;
        for (auto const& b : batches)
            out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

inline pgPoint pt(int x, int y) {
    pgPoint p;
    p.x = x;
    p.y = y;
    return p;
}
inline pgRect rc(int x, int y, int w, int h) {
    pgRect r;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}
inline pgSize sz(int w, int h) {
    pgSize s;
    s.width = w;
    s.height = h;
    return s;
}
