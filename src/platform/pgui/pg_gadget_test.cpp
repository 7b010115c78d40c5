#include <gtest/gtest.h>

#include "platform/mult_base.h"
#include "platform/pg_thread.h"
#include "platform/pgui/pg_gadget.h"
#include "platform/pgui/pg_headless_frame.h"
#include "platform/pgui/pg_image.h"

#include <string>
#include <vector>

namespace {

struct Probe : PGGadget {
    std::vector<std::string>* log;
    explicit Probe(std::vector<std::string>* l) : log(l) {}
    void mouse(pgMouseChange& c) override {
        log->push_back("mouse " + std::to_string(id) + " " + std::to_string(c.state.position.x) + "," +
                       std::to_string(c.state.position.y));
        c.state.position.x = -1; // the grid restores the caller's position
    }
    void key(pgKey k, char) override { log->push_back("key " + std::to_string(k)); }
    void resize(pgRect const& r) override {
        log->push_back("resize " + std::to_string(r.width) + "x" + std::to_string(r.height));
    }
    void paint(pgGadgetPaintInfo& info) override {
        PGGadget::paint(info);
        info.getRaster()->plot(pgPoint{0, 0}, 0xffff0000u); // marks the cell's corner
    }
};

std::vector<int> rect(pgRect const& r) {
    return {r.x, r.y, r.width, r.height};
}

TEST(GridLayout, CellsAndMouseRouting) {
    std::vector<std::string> log;
    PGGridLayout grid;
    grid.setStackUseCount();
    grid.setGrid(pgSize{3, 3});
    grid.resize(pgRect{0, 0, 400, 400});
    pgRect r;
    grid.getIdRect(4, grid.area(), r);
    EXPECT_EQ(rect(r), (std::vector<int>{133, 133, 133, 133}));
    grid.getIdRect(8, grid.area(), r);
    EXPECT_EQ(rect(r), (std::vector<int>{266, 266, 134, 134}));

    Probe* p = new Probe(&log);
    grid.setGadget(pgPoint{3, 0}, p); // outside: nothing stored (the probe stays unowned)
    EXPECT_EQ(p->parent, nullptr);
    for (int i = 0; i < 9; ++i)
        grid.setGadget(pgPoint{i % 3, i / 3}, i == 1 ? p : new Probe(&log));
    EXPECT_EQ(grid.cell(1), p);
    EXPECT_EQ(p->id, 1u);

    pgMouseChange c;
    c.state.position = pgPoint{200, 390};
    grid.mouse(c);
    EXPECT_EQ(log, (std::vector<std::string>{"mouse 7 67,124"}));
    EXPECT_EQ(c.state.position.x, 200);
    EXPECT_EQ(c.state.position.y, 390);
    grid.key(65, 1); // keys stop at the grid
    EXPECT_EQ(log.size(), 1u);
}

struct HeadlessRoot : MultLinux {
    PGBase* createPGBase() override { return new PGLinuxBase(*this); }
    ~HeadlessRoot() override { exit(); }
};

TEST(GadgetResponder, PaintsRepaintsAndCloses) {
    HeadlessRoot root;
    PGThread* thread = root.getPGBase()->createThread();
    pgTake(thread);
    auto* frame = static_cast<PGHeadlessFrame*>(thread->createFrame());
    pgTake(frame);
    std::vector<std::string> log;
    PGGridLayout* grid = new PGGridLayout;
    grid->setGrid(pgSize{2, 1});
    Probe* right = new Probe(&log);
    grid->setGadget(pgPoint{1, 0}, right);
    frame->setGadget(grid);
    frame->bufferFlags = pgBufferEnabled;
    frame->setSize(pgSize{10, 4});
    ASSERT_TRUE(frame->open());
    PGImage* img = frame->frameBuffer()->getImage();
    // The empty left cell is light grey; the probe's cell is grey with a red corner at (5,0).
    EXPECT_EQ(img->getPixel(pgPoint{0, 0}), 0xffc8c8c8u);
    EXPECT_EQ(img->getPixel(pgPoint{5, 0}), 0xffff0000u);
    EXPECT_EQ(img->getPixel(pgPoint{9, 3}), 0xffc8c8c8u);

    // A child's repaint climbs to the frame with the rectangle in frame coordinates.
    pgRect part{1, 1, 2, 2};
    right->repaint(&part);
    EXPECT_EQ(rect(frame->requests().last), (std::vector<int>{6, 1, 2, 2}));
    right->repaint(nullptr);
    EXPECT_EQ(rect(frame->requests().last), (std::vector<int>{5, 0, 5, 4}));

    // Closing resizes the root to nothing and breaks the thread's loop.
    frame->closeEvent();
    EXPECT_EQ(grid->area().width, 0);
    thread->getEventLoop()->runLoop(); // returns at once: the break came first
    frame->close();
    pgDrop(frame);
    pgDrop(thread);
}

} // namespace
