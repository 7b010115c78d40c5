// The composite orders that share the frame among render threads: contiguous ranges of an inner
// order with work stealing, and cells of the frame handed out in a cell order.
#include "sampling/pixel_server_split.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "sampling/pixel_orders.h"

// ---- Thread splitter

PixelServerThreadSplitter::PixelServerThreadSplitter(int width, int height, int threads,
                                                     PixelServerMode const& order, RenderView* view)
    : PixelServer(width, height), threadCount(threads < 1 ? 1 : threads) {
    // The inner order is built for one thread because only its id2Pixel is used for pixels; the
    // count that matters is this object's remaining. A failed allocation here is tolerated by
    // reset and reported by valid().
    inner = order.create(width, height, 1, view);
    ranges = new (std::nothrow) Range[static_cast<size_t>(threadCount)];
    reset();
}

PixelServerThreadSplitter::~PixelServerThreadSplitter() {
    delete inner;
    delete[] ranges;
}

// Cuts the ids 0 .. total - 1 into half-open ranges laid end to end. With 63 pixels and 4 threads
// the ends are 15, 31, 47 and 63. Each start is the previous end, so rounding leaves no gap or
// overlap, and the last end is taken from total itself, not computed.
void PixelServerThreadSplitter::reset() {
    remaining = total;
    if (inner) inner->reset();
    if (!ranges) return;
    uint64_t all = static_cast<uint64_t>(total);
    uint64_t start = 0;
    for (int i = 0; i < threadCount; i++) {
        Range& r = ranges[i];
        r.start = start;
        r.end = i == threadCount - 1 ? all
                                     : static_cast<uint64_t>(static_cast<double>(i + 1) *
                                                             static_cast<double>(all) * (1.0 / threadCount));
        r.cursor = r.start;
        start = r.end;
    }
}

// The new size must be set before reset, which cuts the ranges from total. The inner order has to
// follow, since its id2Pixel turns ids into coordinates with its own dimensions.
void PixelServerThreadSplitter::resize(int w, int h) {
    setSize(w, h);
    reset();
    if (inner) inner->resize(w, h);
}

// Needs remaining != 0: then at least one range still holds an id, and an idle thread finds
// something to steal. A thread number out of range shares range 0.
void PixelServerThreadSplitter::getPixel(PixelServed* served, int thread) {
    Range& mine = ranges[thread < threadCount && thread >= 0 ? thread : 0];
    if (mine.cursor >= mine.end) {
        // Steal the upper half of the range with the most pixels left.
        Range* most = &ranges[0];
        for (int i = 1; i < threadCount; i++)
            if (ranges[i].end - ranges[i].cursor > most->end - most->cursor) most = &ranges[i];
        // Rounding down gives the thief at least one id. From cursor 41 and end 47, mid is 44: the
        // owner keeps 41 .. 43 and the thief takes 44 .. 46. With only id 46 left, mid is 46 and
        // the thief gets it.
        uint64_t mid = (most->end + most->cursor) / 2;
        mine.end = most->end;
        most->end = mid;
        mine.start = mine.cursor = mid;
    }
    inner->id2Pixel(static_cast<unsigned long>(mine.cursor++), served);
    remaining--;
}

// ---- Buckets

PixelServerBuckets::~PixelServerBuckets() {
    // The entries of current only point into cells, so freeing the cells frees them too.
    freeCells();
    delete[] current;
    delete[] shares;
}

// Stores the split, then builds the cells through reset. Building here and not in the constructor
// lets the virtual create_cell reach an override in a derived class.
bool PixelServerBuckets::init(int threads, int a_, int b_, PixelServerMode const& cells_,
                              PixelServerMode const& order, int kind_) {
    threadCount = threads < 1 ? 1 : threads;
    a = a_;
    b = b_;
    kind = kind_;
    cellOrder = cells_;
    pixelOrder = order;
    delete[] current;
    delete[] shares;
    current = new (std::nothrow) PixelServer*[static_cast<size_t>(threadCount)];
    shares = new (std::nothrow) int32_t[static_cast<size_t>(threadCount)];
    if (!current || !shares) return false;
    reset();
    return built;
}

PixelServer* PixelServerBuckets::create_cell(prand_ctx& generator, int w, int h, int threads, RenderView* v) {
    (void)generator;
    return pixelOrder.create(w, h, threads, v);
}

// Walks the old grid by columns and rows, so it must run before either changes. Entries that were
// never filled are null, and deleting them does nothing.
void PixelServerBuckets::freeCells() {
    if (cells)
        for (long i = 0; i < static_cast<long>(columns) * rows; i++)
            delete cells[i];
    delete[] cells;
    cells = nullptr;
    delete cellServer;
    cellServer = nullptr;
}

namespace {

// Where cell i of n starts along an edge of the given length.
int gridEdge(int i, int n, int length) {
    // The last edge is the exact length, so float rounding cannot drop pixels at the far side.
    // Length 10 in 3 cells gives edges 0, 3, 6, 10, hence widths 3, 3 and 4.
    if (i >= n) return length;
    float cell = static_cast<float>(length) / static_cast<float>(n);
    return static_cast<int>(static_cast<float>(i) * cell);
}

} // namespace

// Chooses the grid, creates a server for each cell, then the server that orders the cells. False
// means an allocation failed; whatever was built stays owned here until the next freeCells. An
// empty frame succeeds with no cells.
bool PixelServerBuckets::buildCells() {
    freeCells();
    columns = rows = 0;
    if (width <= 0 || height <= 0) return true;
    bool sized = kind == PixelServerMeta::splitSize;
    // Cell sizes and counts below 1 cannot cut a frame; they count as 1.
    int sa = a < 1 ? 1 : a, sb = b < 1 ? 1 : b;
    if (sized) {
        // Rounds up so that a partial cell covers the rest: width 9 with cells of 4 gives 3
        // columns, the last one pixel wide.
        columns = (width - 1) / sa + 1;
        rows = (height - 1) / sb + 1;
    } else if (kind == PixelServerMeta::splitParts) {
        columns = sa;
        rows = sb;
    } else {
        // Finds the largest divisor not above the square root, for a grid as near square as the
        // count allows. A count of 12 gives 4 x 3, a prime such as 7 gives 7 x 1. The larger
        // factor goes along the longer edge, and to the rows when the frame is square.
        long n = std::labs(static_cast<long>(a));
        if (n < 1) n = 1;
        long f = 1;
        for (long d = static_cast<long>(std::sqrt(static_cast<double>(n))); d > 1; d--)
            if (n % d == 0) {
                f = d;
                break;
            }
        long c = width > height ? n / f : f, r = width > height ? f : n / f;
        columns = static_cast<int32_t>(c);
        rows = static_cast<int32_t>(r);
    }
    // More cells than pixels along an edge would leave some cells empty, so the grid may end up
    // with fewer cells than asked for.
    if (columns > width) columns = width;
    if (rows > height) rows = height;
    long count = static_cast<long>(columns) * rows;
    // The trailing parentheses null the entries, which lets freeCells clean up a grid abandoned
    // halfway.
    cells = new (std::nothrow) PixelServer*[static_cast<size_t>(count)]();
    if (!cells) return false;
    prand_ctx generator;
    prandDefaultState(generator);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < columns; c++) {
            int x0, x1, y0, y1;
            if (sized) {
                x0 = c * sa;
                x1 = (c + 1) * sa < width ? (c + 1) * sa : width;
                y0 = r * sb;
                y1 = (r + 1) * sb < height ? (r + 1) * sb : height;
            } else {
                x0 = gridEdge(c, columns, width);
                x1 = gridEdge(c + 1, columns, width);
                y0 = gridEdge(r, rows, height);
                y1 = gridEdge(r + 1, rows, height);
            }
            PixelServer* cell = create_cell(generator, x1 - x0, y1 - y0, 1, view);
            if (!cell) return false;
            // The cell's own server adds this offset to its pixels, so they come out in frame
            // coordinates.
            cell->xOffset = x0;
            cell->yOffset = y0;
            cell->reset();
            cells[static_cast<long>(r) * columns + c] = cell;
        }
    // The cell order is an ordinary pixel server over a columns x rows frame: each "pixel" it
    // yields is the column and row of a cell.
    cellServer = cellOrder.create(columns, rows, 1, view);
    if (!cellServer) return false;
    cellServer->reset();
    return true;
}

void PixelServerBuckets::reset() {
    remaining = total;
    built = current && shares && buildCells();
    if (!built) {
        // Without its cells the server has nothing to hand out.
        remaining = 0;
        return;
    }
    for (int i = 0; i < threadCount; i++) {
        current[i] = nullptr;
        shares[i] = 1;
    }
    // Thread i looks only at the threads before it, which already have their cells. With fewer
    // cells than threads, the later threads join a cell at once.
    for (int i = 0; i < threadCount; i++)
        get_grid_server(i, i);
}

// Fresh cells come first. After that the thread joins the cell with the highest remaining /
// shares: 20 pixels at share 1 beat 30 at share 2, which count as 15.
void PixelServerBuckets::get_grid_server(int t, int n) {
    if (cellServer && cellServer->f_has_elements()) {
        PixelServed cell;
        cellServer->getPixel(&cell, 0);
        current[t] = cells[static_cast<long>(cell.y) * columns + cell.x];
        return;
    }
    int chosen = 0;
    int64_t best = 0;
    for (int i = 0; i < n; i++) {
        PixelServer* cell = current[i];
        if (!cell) continue;
        int64_t e = cell->remaining / shares[i];
        // One pixel left at share 3 would divide to 0 and lose to the initial best; counting it as
        // 1 keeps a cell with pixels ahead of finished ones.
        if (e == 0 && cell->remaining > 0) e = 1;
        if (e > best) {
            best = e;
            chosen = i;
        }
    }
    current[t] = current[chosen];
    shares[t]++;
    shares[chosen]++;
}

void PixelServerBuckets::getPixel(PixelServed* served, int thread) {
    int t = thread < threadCount && thread >= 0 ? thread : 0;
    remaining--;
    // Threads can share a cell, so another one may have emptied it since this thread's last call;
    // the check therefore comes before the pixel is taken.
    if (!current[t] || current[t]->remaining == 0) get_grid_server(t, threadCount);
    current[t]->getPixel(served, 0);
    served->x += xOffset;
    served->y += yOffset;
}
