// Gadgets: rectangular pieces of a frame's content that paint themselves and react to the
// frame's events. A layout holds child gadgets; the grid layout gives each cell of a grid one
// gadget. A frame shows a tree of gadgets through a gadget responder (PGFrame::setGadget).
#pragma once

#include "platform/pgui/pg_frame.h"
#include "platform/pgui/pg_raster_decorators.h"

class PGLayout;

// What a gadget's paint receives: a raster whose origin is the gadget's top left corner, and
// the size of the gadget's area.
class pgGadgetPaintInfo {
public:
    pgGadgetPaintInfo(PGRasterMoveFilter* raster, pgSize const& size) : raster_(raster), size_(size) {}
    // The origin becomes (r.x, r.y) (set, not added) and the size (r.width, r.height).
    void setRect(pgRect const& r);
    PGRasterMoveFilter* getRaster() const { return raster_; }
    pgSize const& size() const { return size_; }

private:
    PGRasterMoveFilter* raster_;
    pgSize size_;
};

class PGGadget : public PGObject {
public:
    // Fills the whole area light grey.
    virtual void paint(pgGadgetPaintInfo& info);
    virtual void resize(pgRect const& rect);
    virtual void timer(PGTimer* timer);
    virtual void key(pgKey key, char down);
    virtual void mouse(pgMouseChange& change);
    virtual pgSize minSize() const;

    // Asks the parent to repaint rect of this gadget (null: all of it). Needs a parent.
    void repaint(pgRect const* rect);

    PGLayout* parent = nullptr;
    uint64_t id = 0; // the cell index in the parent
};

class PGLayout : public PGGadget {
public:
    // Repaints rect of the child with the given id (null: the whole child).
    virtual void repaintGadget(pgRect* rect, unsigned long id) = 0;
    virtual void setMouseCapture(char on);
};

class PGGadgetResponder : public PGResponder {
public:
    explicit PGGadgetResponder(PGGadget* gadget);
    ~PGGadgetResponder() override;

    void paint(PGFramePaintRaster const& pr) override;
    void open() override;
    void resize() override;
    void close() override;
    void timer(PGTimer* timer) override;
    void key(pgKey key, char down) override;
    void mouse(pgMouseChange& change) override;

    // The parent of the root gadget: repaints go to the frame.
    class PGResponderLayout : public PGLayout {
    public:
        explicit PGResponderLayout(PGGadgetResponder* owner) : owner_(owner) {}
        void repaintGadget(pgRect* rect, unsigned long id) override;

    private:
        PGGadgetResponder* owner_;
    };

    PGGadget* root() const { return gadget_; }

private:
    pgRect frameArea() const;

    PGResponderLayout layout_;
    PGGadget* gadget_;
};

class PGGridLayout : public PGLayout {
public:
    PGGridLayout() = default;
    ~PGGridLayout() override;
    PGGridLayout(PGGridLayout const&) = delete;
    PGGridLayout& operator=(PGGridLayout const&) = delete;

    void paint(pgGadgetPaintInfo& info) override;
    // Keeps the area; the cells are not resized.
    void resize(pgRect const& rect) override;
    void mouse(pgMouseChange& change) override;
    void repaintGadget(pgRect* rect, unsigned long id) override;
    // The cell rectangle of a child within the area.
    virtual void getIdRect(unsigned long id, pgRect const& area, pgRect& out);

    // Every cell gets a fresh default gadget.
    void setGrid(pgSize const& size);
    void allocGrid();
    void freeGrid();
    // A cell outside the grid stores nothing.
    void setGadget(pgPoint const& cell, PGGadget* gadget);

    PGGadget* cell(unsigned long i) const { return i < count_ ? cells_[i] : nullptr; }
    uint64_t count() const { return count_; }
    pgRect const& area() const { return area_; }

private:
    pgSize grid_;
    PGGadget** cells_ = nullptr;
    uint64_t count_ = 0;
    pgRect area_;
};
