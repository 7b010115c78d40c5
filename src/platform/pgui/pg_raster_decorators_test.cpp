#include <gtest/gtest.h>

#include "platform/pgui/pg_font.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "platform/pgui/pgui_test_support.h"

#include <climits>

namespace {

using Points = std::vector<std::pair<int, int>>;

// A recorder on the heap, as a stack's filter takes uses of it.
RecordingRaster* recorder() {
    return new RecordingRaster;
}

TEST(ClipLayer, DropsWhatLiesOutside) {
    PGRasterClip<PGRasterFilter> clip;
    RecordingRaster* rec = recorder();
    clip.setRaster(rec);
    clip.plot(pt(0, 0), 1); // a new layer's rectangle is empty
    EXPECT_TRUE(rec->points().empty());

    clip.setClip(rc(2, 3, 4, 5));
    clip.plot(pt(5, 7), 1); // x0 + w - 1, y0 + h - 1
    clip.plot(pt(6, 7), 1);
    clip.plot(pt(5, 8), 1);
    EXPECT_EQ(rec->points(), (Points{{5, 7}}));

    // plots compacts the kept records to the front of the caller's array and forwards even
    // when none is kept.
    rec->batches.clear();
    pgPixel batch[4];
    int xs[4] = {0, 3, 9, 4};
    for (int i = 0; i < 4; ++i) {
        batch[i].x = xs[i];
        batch[i].y = 4;
        batch[i].colour = pgColor(i);
    }
    clip.plots(batch, 4);
    EXPECT_EQ(rec->points(), (Points{{3, 4}, {4, 4}}));
    EXPECT_EQ(batch[0].colour, 1u);
    EXPECT_EQ(batch[1].colour, 3u);
    clip.plots(batch + 2, 0);
    ASSERT_EQ(rec->batches.size(), 2u);
    EXPECT_TRUE(rec->batches[1].empty());
}

TEST(ClipLayer, EveryEdge) {
    // Clip (2, 3, 4, 5): columns 2..5, rows 3..7.
    struct Case {
        int x, y;
        bool drawn;
    } cases[] = {{1, 4, false}, {2, 4, true}, {5, 4, true},  {6, 4, false},       {3, 2, false},
                 {3, 3, true},  {3, 7, true}, {3, 8, false}, {INT_MIN, 4, false}, {3, INT_MAX, false}};
    for (Case const& c : cases) {
        PGRasterClip<PGRasterFilter> clip;
        RecordingRaster* rec = recorder();
        clip.setRaster(rec);
        clip.setClip(rc(2, 3, 4, 5));
        clip.plot(pt(c.x, c.y), 1);
        clip.rectangleFill(rc(c.x, c.y, 1, 1), 1);
        EXPECT_EQ(rec->points().size(), c.drawn ? 2u : 0u) << c.x << "," << c.y;
    }
    // Lines leaving through each edge end on it.
    struct LineCase {
        pgPoint a, b, endA, endB;
    } lines[] = {{pt(3, 5), pt(-10, 5), pt(3, 5), pt(2, 5)},
                 {pt(3, 5), pt(30, 5), pt(3, 5), pt(5, 5)},
                 {pt(3, 5), pt(3, -10), pt(3, 5), pt(3, 3)},
                 {pt(3, 5), pt(3, 30), pt(3, 5), pt(3, 7)}};
    for (LineCase const& l : lines) {
        PGRasterClip<PGRasterFilter> clip;
        RecordingRaster* rec = recorder();
        clip.setRaster(rec);
        clip.setClip(rc(2, 3, 4, 5));
        clip.line(l.a, l.b, 1);
        Points got = rec->points();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), std::make_pair(l.endA.x, l.endA.y));
        EXPECT_EQ(got.back(), std::make_pair(l.endB.x, l.endB.y));
    }
}

TEST(ClipLayer, LinesArriveOnTheBounds) {
    PGRasterClip<PGRasterFilter> clip;
    RecordingRaster* rec = recorder();
    clip.setRaster(rec);
    clip.setClip(rc(0, 0, 10, 10));
    clip.line(pt(-5, -5), pt(-1, 20), 1);
    EXPECT_TRUE(rec->points().empty());
    // The member's line is the base form: it draws the clipped segment (0,0)-(9,9).
    clip.line(pt(-10, -10), pt(20, 20), 1);
    Points got = rec->points();
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got.front(), std::make_pair(0, 0));
    EXPECT_EQ(got.back(), std::make_pair(9, 9));
    rec->batches.clear();
    clip.line(pt(INT_MIN, 4), pt(INT_MAX, 4), 1);
    EXPECT_EQ(rec->points().size(), 10u);

    // An open line is stepped back from its end, clipped, and drawn closed.
    rec->batches.clear();
    clip.lineOpen(pt(2, 2), pt(6, 2), 1);
    EXPECT_EQ(rec->points(), (Points{{2, 2}, {3, 2}, {4, 2}, {5, 2}}));
    // One of no length draws nothing (a rectangle of one pixel stays empty through a clip).
    rec->batches.clear();
    clip.lineOpen(pt(3, 3), pt(3, 3), 1);
    clip.rectangle(rc(3, 3, 1, 1), 1);
    EXPECT_TRUE(rec->points().empty());
}

TEST(ClipLayer, TrimsRectanglesSourcesAndGradients) {
    PGRasterClip<PGRasterFilter> clip;
    RecordingRaster* rec = recorder();
    clip.setRaster(rec);
    clip.setClip(rc(0, 0, 4, 4));

    pgColor source[16];
    for (int i = 0; i < 16; ++i)
        source[i] = pgColor(i);
    clip.copyPixels(source, 4, rc(-1, -1, 4, 4)); // source advanced by one row and one column
    std::vector<pgPixel> p = rec->pixels();
    ASSERT_EQ(p.size(), 9u);
    EXPECT_EQ((std::make_pair(p[0].x, p[0].y)), std::make_pair(0, 0));
    EXPECT_EQ(p[0].colour, 5u);
    EXPECT_EQ(p[8].colour, 15u);

    rec->batches.clear();
    clip.rectangleFill(rc(10, 10, 0, 5), 1);
    EXPECT_TRUE(rec->points().empty());

    // A gradient wholly inside is still recoloured: the top-left stays, the right-hand corners
    // take the weight (w - 1) * 255 / w = 127 for w = 2.
    rec->batches.clear();
    const pgColor corners[4] = {0xff000000u, 0xff0000ffu, 0xff000000u, 0xff0000ffu};
    clip.gradientFill(rc(0, 0, 2, 1), corners);
    p = rec->pixels();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].colour, 0xff000000u);
    // New right corner (255 * 127) >> 8 = 126; the run's second pixel mixes it at weight 128.
    EXPECT_EQ(p[1].colour, pgColorMix(0xff000000u, 0xff00007eu, 128));
}

TEST(ModifiedRectLayer, BoundsAndRefresh) {
    PGRasterModifiedRect<PGRasterFilter> mod;
    mod.setRaster(recorder());
    pgRect refresh;
    EXPECT_FALSE(pgTakeModifiedRect(mod, refresh));
    mod.plot(pt(5, 7), 1);
    ASSERT_TRUE(pgTakeModifiedRect(mod, refresh));
    EXPECT_EQ((std::vector<int>{refresh.x, refresh.y, refresh.width, refresh.height}),
              (std::vector<int>{5, 7, 1, 1}));
    EXPECT_TRUE(mod.modifiedRectangle()->empty());
    EXPECT_EQ(mod.modifiedRectangle()->maxX, INT_MIN + 2);

    // A fill of width 0 still grows the bounds by its corners (10, 10) and (9, 14).
    mod.rectangleFill(rc(10, 10, 0, 5), 1);
    pgModifiedBounds b = *mod.modifiedRectangle();
    EXPECT_EQ((std::vector<int>{b.minX, b.minY, b.maxX, b.maxY}), (std::vector<int>{9, 10, 10, 14}));
    mod.circle(pt(0, 0), 3, 1);
    b = *mod.modifiedRectangle();
    EXPECT_EQ((std::vector<int>{b.minX, b.minY, b.maxX, b.maxY}), (std::vector<int>{-3, -3, 10, 14}));
}

TEST(MoveLayer, ShiftsPositions) {
    PGRasterMove<PGRasterFilter> move;
    RecordingRaster* rec = recorder();
    move.setRaster(rec);
    *move.moveOrigin() = pt(10, 20);
    move.plot(pt(1, 2), 1);
    pgPixel batch[1];
    batch[0].x = 3;
    batch[0].y = 4;
    move.plots(batch, 1);
    EXPECT_EQ(batch[0].x, 13); // shifted in the caller's array
    pgColor source[1] = {7};
    move.copyPixels(source, 1, rc(0, 0, 1, 1));
    EXPECT_EQ(rec->points(), (Points{{11, 22}, {13, 24}, {10, 20}}));
}

// Sees whether the stack's mutex is held while the wrapped raster draws.
struct LockProbe : RecordingRaster {
    _c_mutex* mutex = nullptr;
    mutable int heldCalls = 0;
    void plots(pgPixel* p, unsigned long n) const override {
        if (mutex && !mutex->trylock())
            ++heldCalls;
        else if (mutex)
            mutex->unlock();
        RecordingRaster::plots(p, n);
    }
};

TEST(DecoratorStack, ClipOutsideLockOutsideBounds) {
    PGRasterClip<PGRasterSynchronized<PGRasterModifiedRect<PGRasterFilter>>> stack;
    stack.setStackUseCount();
    LockProbe* probe = new LockProbe;
    stack.setRaster(probe);
    stack.setClip(rc(0, 0, 8, 8));
    ASSERT_NE(stack.accessMutex(), nullptr);
    probe->mutex = stack.accessMutex();
    EXPECT_EQ(stack.clippingRectangle()->width, 8);
    EXPECT_EQ(stack.moveOrigin(), nullptr);

    // The bounds lie inside the clip: they record the clipped end points.
    stack.line(pt(-4, 2), pt(20, 2), 1);
    pgModifiedBounds b = *stack.modifiedRectangle();
    EXPECT_EQ((std::vector<int>{b.minX, b.minY, b.maxX, b.maxY}), (std::vector<int>{0, 2, 7, 2}));
    EXPECT_EQ(probe->points().size(), 8u);
    EXPECT_GT(probe->heldCalls, 0);
    EXPECT_EQ(probe->heldCalls, int(probe->batches.size()));

    // The refresh reader takes the same mutex, so it is free again afterwards.
    pgRect r;
    EXPECT_TRUE(pgTakeModifiedRect(stack, r));
    EXPECT_TRUE(stack.accessMutex()->trylock());
    stack.accessMutex()->unlock();

    // A clip outside a shift does not report the origin inside it.
    PGRasterClip<PGRasterMove<PGRasterFilter>> clipMove;
    EXPECT_EQ(clipMove.moveOrigin(), nullptr);
    EXPECT_NE(clipMove.member().moveOrigin(), nullptr);
}

TEST(DecoratorStack, ForwardedUsesOfTheWrappedRaster) {
    RecordingRaster* a = new RecordingRaster;
    pgTake(a);
    {
        PGRasterMoveFilter* layer = new PGRasterMoveFilter;
        pgTake(layer);
        layer->setRaster(a);
        EXPECT_EQ(a->useCount(), 2);
        pgDrop(layer); // destroying the stack drops the wrapped raster
    }
    EXPECT_EQ(a->useCount(), 1);
    pgDrop(a);
}

TEST(ClippingImage, SizeSetsTheClipAndDrawingStaysInside) {
    PGImageRGBAWithClipping img;
    img.setStackUseCount();
    img.setSize(sz(4, 3));
    EXPECT_EQ(img.getImage(), &img.image());
    EXPECT_EQ(img.image().width(), 4);
    pgRect* clip = img.clippingRectangle();
    EXPECT_EQ((std::vector<int>{clip->x, clip->y, clip->width, clip->height}),
              (std::vector<int>{0, 0, 4, 3}));
    const pgColor ink = 0xffffffffu;
    img.line(pt(INT_MIN, INT_MIN), pt(INT_MAX, INT_MAX), ink);
    img.circleFill(pt(0, 0), 2, ink);
    img.rectangleFill(rc(-100, 2, 1000, 1000), ink);
    pgColor block[4] = {ink, ink, ink, ink};
    img.copyPixels(block, 2, rc(3, -1, 2, 2));
    std::string got;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            got += img.getPixel(pt(x, y)) == ink ? '#' : '.';
    // Diagonal (0,0) (1,1) (2,2); circle row 0 spans -2..2, row 1 takes
    // g = trunc(sqrt(4 - 1.5^2) + 0.5) = 1; the fill covers row 2; the copy lands on (3,0).
    EXPECT_EQ(got, "####"
                   "##.."
                   "####");

    PGFont* font = PGFont::createDefaultFont();
    pgTake(font);
    img.setColor(0xff000000u);
    img.drawText("AAAA", pt(INT_MAX - 5, -3), ink, *font);
    img.drawText("AAAA", pt(-20, 1), ink, *font);
    bool row0Clear = true;
    for (int x = 0; x < 4; ++x)
        row0Clear &= img.getPixel(pt(x, 0)) == 0xff000000u;
    EXPECT_TRUE(row0Clear);
    pgDrop(font);
}

} // namespace
