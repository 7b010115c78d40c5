// The composite orders that share the frame among render threads: contiguous ranges of an inner
// order with work stealing, and cells of the frame handed to threads in a cell order.
#pragma once

#include <cstdint>

#include "core/prand.h"
#include "sampling/pixel_server_mode.h"

// Each thread walks its own contiguous range of the inner order's pixel ids; a thread whose range
// is done takes the upper half of the range with the most pixels left. The inner order is only
// addressed by id, so only the row-major, column-major and shuffled orders fit inside.
class PixelServerThreadSplitter : public PixelServer {
public:
    struct Range {
        uint64_t start, end, cursor;
    };

    PixelServerThreadSplitter(int width, int height, int threads, PixelServerMode const& order,
                              RenderView* view);
    ~PixelServerThreadSplitter() override;

    // False when the inner order or the ranges could not be made.
    bool valid() const { return inner && ranges; }

    using PixelServer::getPixel;
    void getPixel(PixelServed* served, int thread) override;
    void reset() override;
    void resize(int w, int h) override;

    PixelServer* inner = nullptr;
    Range* ranges = nullptr;
    int32_t threadCount;
};

// The frame cut into cells, each with its own server of the pixel order. Cells go to threads in
// the cell order; a thread whose cell is done takes the next cell or, when none is left, joins
// the cell with the most pixels left per thread working on it. Cells are rebuilt at every reset.
class PixelServerBuckets : public PixelServer {
public:
    PixelServerBuckets(int width, int height, RenderView* view) : PixelServer(width, height), view(view) {}
    ~PixelServerBuckets() override;

    // "parts": a columns x b rows; "size": cells of a x b pixels; "auto" (any other kind): a cells
    // shaped to the frame. False when memory is exhausted.
    bool init(int threads, int a, int b, PixelServerMode const& cellOrder, PixelServerMode const& pixelOrder,
              int kind);

    using PixelServer::getPixel;
    void getPixel(PixelServed* served, int thread) override;
    void reset() override;
    // One cell's server: the pixel order over the cell, for one thread.
    virtual PixelServer* create_cell(prand_ctx& generator, int width, int height, int threads,
                                     RenderView* view);
    // Hands thread t a cell, looking at threads 0 .. n - 1 when no fresh cell is left.
    void get_grid_server(int t, int n);

    RenderView* view;
    int32_t threadCount = 0;
    PixelServer* cellServer = nullptr;
    PixelServer** cells = nullptr;
    PixelServer** current = nullptr;
    int32_t* shares = nullptr;
    int32_t columns = 0, rows = 0;
    int32_t a = 0, b = 0;
    int32_t kind = 0;
    PixelServerMode cellOrder;
    PixelServerMode pixelOrder;
    // False when the last reset could not build every cell.
    bool built = false;

private:
    void freeCells();
    bool buildCells();
};
