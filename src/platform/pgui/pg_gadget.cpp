// Gadgets, layouts and the grid layout: painting, resizing and passing on a frame's events.
#include "platform/pgui/pg_gadget.h"

// ---------------------------------------------------------------------------
// Paint info, gadget, layout

void pgGadgetPaintInfo::setRect(pgRect const& r) {
    pgPoint* origin = raster_->moveOrigin();
    origin->x = r.x;
    origin->y = r.y;
    size_.width = r.width;
    size_.height = r.height;
}

void PGGadget::paint(pgGadgetPaintInfo& info) {
    pgRect all;
    all.width = info.size().width;
    all.height = info.size().height;
    info.getRaster()->rectangleFill(all, 0xffc8c8c8u);
}

void PGGadget::resize(pgRect const&) {}
void PGGadget::timer(PGTimer*) {}
void PGGadget::key(pgKey, char) {}
void PGGadget::mouse(pgMouseChange&) {}

pgSize PGGadget::minSize() const {
    return pgSize();
}

void PGGadget::repaint(pgRect const* rect) {
    if (!parent) return;
    pgRect copy;
    // Layouts on the way up shift the rectangle in place, so they get a copy and the caller's
    // stays as it was.
    if (rect) copy = *rect;
    parent->repaintGadget(rect ? &copy : nullptr, static_cast<unsigned long>(id));
}

void PGLayout::setMouseCapture(char) {}

// ---------------------------------------------------------------------------
// Gadget responder

PGGadgetResponder::PGGadgetResponder(PGGadget* gadget) : layout_(this), gadget_(gadget) {
    layout_.setStackUseCount();
    // The responder holds one use until it is destroyed. The gadget must not be null;
    // PGFrame::setGadget makes no responder in that case.
    pgTake(gadget_);
    gadget_->parent = &layout_;
    gadget_->id = 0;
}

PGGadgetResponder::~PGGadgetResponder() {
    PGGadget* g = gadget_;
    gadget_ = nullptr;
    // The gadget may have been given another parent since, and that link is left alone. The drop
    // comes last because it may destroy the gadget.
    if (g && g->parent == &layout_) g->parent = nullptr;
    pgDrop(g);
}

pgRect PGGadgetResponder::frameArea() const {
    pgRect r;
    if (frame()) {
        r.width = frame()->size().width;
        r.height = frame()->size().height;
    }
    return r;
}

void PGGadgetResponder::paint(PGFramePaintRaster const& pr) {
    PGRasterMoveFilter move;
    move.setStackUseCount(); // gadgets may take and drop uses of it: none may destroy it
    move.setRaster(pr.raster);
    pgSize size;
    size.width = frameArea().width;
    size.height = frameArea().height;
    pgGadgetPaintInfo info(&move, size);
    gadget_->paint(info);
}

void PGGadgetResponder::open() {
    gadget_->resize(frameArea());
}

void PGGadgetResponder::resize() {
    gadget_->resize(frameArea());
    repaintFrame(nullptr);
}

void PGGadgetResponder::close() {
    gadget_->resize(pgRect());
    PGResponder::close();
}

void PGGadgetResponder::timer(PGTimer* t) {
    gadget_->timer(t);
}

void PGGadgetResponder::key(pgKey k, char down) {
    gadget_->key(k, down);
}

void PGGadgetResponder::mouse(pgMouseChange& change) {
    gadget_->mouse(change);
}

void PGGadgetResponder::PGResponderLayout::repaintGadget(pgRect* rect, unsigned long) {
    // The root gadget fills the frame from 0,0, so its rectangle is already in frame coordinates
    // and the id is not needed.
    owner_->repaintFrame(rect);
}

void PGFrame::setGadget(PGGadget* gadget) {
    setResponder(gadget ? new PGGadgetResponder(gadget) : nullptr);
}

// ---------------------------------------------------------------------------
// Grid layout

PGGridLayout::~PGGridLayout() {
    freeGrid();
}

void PGGridLayout::freeGrid() {
    PGGadget** cells = cells_;
    const uint64_t n = count_;
    // The grid is emptied before the first drop, so code run by a dying gadget finds no cells
    // here.
    cells_ = nullptr;
    count_ = 0;
    for (uint64_t i = n; i-- > 0;) {
        if (cells[i] && cells[i]->parent == this) cells[i]->parent = nullptr;
        pgDrop(cells[i]);
    }
    delete[] cells;
}

void PGGridLayout::allocGrid() {
    freeGrid();
    const int64_t columns = grid_.width > 0 ? grid_.width : 0, rows = grid_.height > 0 ? grid_.height : 0;
    count_ = uint64_t(columns * rows);
    cells_ = new PGGadget*[count_];
    for (uint64_t i = 0; i < count_; ++i) {
        // Default gadgets keep each cell non-null, so paint and mouse call their cells without a
        // check.
        cells_[i] = new PGGadget;
        pgTake(cells_[i]);
    }
}

void PGGridLayout::setGrid(pgSize const& size) {
    grid_ = size;
    allocGrid();
}

void PGGridLayout::setGadget(pgPoint const& cell, PGGadget* gadget) {
    if (!gadget || cell.x < 0 || cell.y < 0 || cell.x >= grid_.width || cell.y >= grid_.height) return;
    // Cells are numbered row by row: with 3 columns, cell (1,2) gets 1 + 2 * 3 = 7.
    const uint64_t i = uint64_t(cell.x) + uint64_t(cell.y) * uint64_t(grid_.width);
    // Taking before dropping keeps a gadget alive when it is put into the cell it already
    // occupies. For the same reason its parent is set after the old one's is cleared.
    pgTake(gadget);
    PGGadget* old = cells_[i];
    cells_[i] = gadget;
    if (old && old->parent == this) old->parent = nullptr;
    pgDrop(old);
    gadget->parent = this;
    gadget->id = i;
}

void PGGridLayout::getIdRect(unsigned long id, pgRect const& area, pgRect& out) {
    // Without columns the division below would be by zero.
    if (grid_.width < 1 || grid_.height < 1) {
        out = pgRect();
        return;
    }
    pgPoint cell;
    cell.x = int32_t(id % static_cast<unsigned long>(grid_.width));
    cell.y = int32_t(id / static_cast<unsigned long>(grid_.width));
    area.subdivide(grid_, cell, out);
}

void PGGridLayout::resize(pgRect const& rect) {
    area_ = rect;
}

void PGGridLayout::paint(pgGadgetPaintInfo& info) {
    for (uint64_t i = 0; i < count_; ++i) {
        pgRect r;
        getIdRect(static_cast<unsigned long>(i), area_, r);
        info.setRect(r);
        cells_[i]->paint(info);
    }
}

void PGGridLayout::mouse(pgMouseChange& change) {
    const pgPoint at = change.state.position;
    for (uint64_t i = 0; i < count_; ++i) {
        pgRect r;
        getIdRect(static_cast<unsigned long>(i), area_, r);
        // Right and bottom edges are exclusive, and the 64-bit sums cannot overflow. On a 3 x 3
        // grid over 400 x 400, (200,390) falls into cell 7 at (133,266) and is passed on as
        // (67,124).
        if (at.x >= r.x && at.x < int64_t(r.x) + r.width && at.y >= r.y && at.y < int64_t(r.y) + r.height) {
            change.state.position.x = at.x - r.x;
            change.state.position.y = at.y - r.y;
            cells_[i]->mouse(change);
        }
    }
    // A child may have changed the position, so the caller gets back the one it passed in.
    change.state.position = at;
}

void PGGridLayout::repaintGadget(pgRect* rect, unsigned long childId) {
    pgRect r;
    getIdRect(childId, area_, r);
    pgRect own = r;
    // A rectangle at (1,1) of a child whose cell starts at (5,0) becomes (6,1). Null becomes the
    // whole cell, since null passed further up would mean the parent's whole child, not this one
    // cell.
    if (rect) {
        rect->x += r.x;
        rect->y += r.y;
    } else {
        rect = &own;
    }
    if (parent) parent->repaintGadget(rect, static_cast<unsigned long>(id));
}
