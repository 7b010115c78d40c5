// Pixel servers: sources that yield every pixel of a width x height rectangle exactly once, in an
// order of their own, shifted by an offset that a parent server sets when it places the server in
// a cell of the frame. The pixel farm calls them under its mutex only, so a server keeps plain,
// unsynchronised state.
#pragma once

#include <cstdint>

#include "sampling/farmable.h"

// The element of the pixel orders: a pixel of the frame.
struct PixelServed {
    int32_t x, y;
};

class PixelServer : public Farmable {
public:
    PixelServer(int width, int height) { setSize(width, height); }
    PixelServer(PixelServer const&) = delete;
    PixelServer& operator=(PixelServer const&) = delete;
    ~PixelServer() override = default;

    bool f_has_elements() override { return remaining != 0; }
    int f_element_size() override { return static_cast<int>(sizeof(PixelServed)); }
    void f_drop_next_element(char* destination, int thread) override {
        getPixel(reinterpret_cast<PixelServed*>(destination), thread);
    }
    void f_reset_elements() override { reset(); }

    // Every order overrides one of the two forms; each default calls the other.
    virtual void getPixel(PixelServed* served) { getPixel(served, 0); }
    virtual void getPixel(PixelServed* served, int thread) {
        (void)thread;
        getPixel(served);
    }
    // The pixel with a row-major id.
    virtual void id2Pixel(unsigned long id, PixelServed* served) {
        served->x = static_cast<int32_t>(id % static_cast<unsigned long>(width));
        served->y = static_cast<int32_t>(id / static_cast<unsigned long>(width));
    }
    virtual void reset() = 0;
    virtual void resize(int w, int h) {
        setSize(w, h);
        reset();
    }
    // The progressive order returns itself; every other order null.
    virtual PixelServer* is_progressive() { return nullptr; }

    int32_t width = 0, height = 0;
    int32_t xOffset = 0, yOffset = 0;
    int64_t remaining = 0;
    int64_t total = 0;

protected:
    void setSize(int w, int h) {
        width = w;
        height = h;
        total = (w > 0 && h > 0) ? static_cast<int64_t>(w) * h : 0;
        remaining = total;
    }
};

// Rows top to bottom, each row left to right.
class PixelServerScanLine : public PixelServer {
public:
    PixelServerScanLine(int width, int height) : PixelServer(width, height) {}

    using PixelServer::getPixel;

    void getPixel(PixelServed* served) override {
        served->x = xOffset + column;
        served->y = yOffset + row;
        if (++column == width) {
            column = 0;
            row++;
        }
        remaining--;
    }
    void reset() override {
        column = row = 0;
        remaining = total;
    }

    int32_t column = 0, row = 0;
};
