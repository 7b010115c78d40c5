// The one abstract image type of the renderer. Every operation has a base behaviour, so a derived
// class overrides only what its storage supports; pixelFormat() and the is_bmp_* tests tell callers
// what a bitmap really is (there is no run-time type information).
//
// Lookups are const and run on all render threads at once: they take no lock and allocate nothing.
// Storage changes (alloc, free, setExternalMemory, flushCaches) and pixel writes belong to the
// thread that builds the scene, or to one image operation that owns the bitmap.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_lookup_types.h"
#include "core/memory_budget.h"
#include "core/rgb.h"
#include "core/vec.h"

class PGTextStream;
class PGImage;
class SharedHolderEntry;
class NamedObjectInfo;
class FilePathHolder;
class BitmapCharRGBA;
class BitmapFloatRGB;
class BitmapFloatRGBA;
class BitmapFloatGray;
class BitmapVec2d;
class BitmapMultiChannel;
class ImageIoModule;
struct bmp_save_options;
struct bmp_create_options;
struct BitmapCompressionSettings;
class EasyThreadsGroup;
class cext_object;
class BitmapHostPort;

// Raw pixel layouts.
enum _VornPixelFormat : int32_t {
    vpf_none = 0,      // no direct pixel layout (views, buffers, the base class)
    vpf_floatGray = 1, // one float
    vpf_floatRgb = 2,  // floats r, g, b
    vpf_floatRgb4 = 3, // floats r, g, b in a four-float slot (raw copies only)
    vpf_floatRgba = 4, // floats r, g, b, alpha
    vpf_charGray = 5,  // one byte
    vpf_charRgba = 6,  // bytes r, g, b, alpha
    vpf_vec2 = 7,      // floats x, y
    vpf_bitPlane = 8,  // one bit
};

// Render-time resources that prepare themselves when rendering starts.
class RaytraceInitable {
public:
    virtual ~RaytraceInitable() = default;
    // 1 on success, 0 on failure.
    virtual int raytraceInit(int flags) {
        (void)flags;
        return 1;
    }
    virtual void raytraceExit(int flags) { (void)flags; }
};

// Receives the mean grey of the cached limits.
struct BitmapLimitsInfo {
    float meanGrey = 0.0f;
};

class Bitmap : public RaytraceInitable {
public:
    enum : uint32_t {
        flagStale = 0x1,    // cached statistics are stale
        flagHasAlpha = 0x2, // cached: some pixel has alpha other than 1
        flagGrey = 0x4,     // cached: every pixel has r = g = b
        flagExternal = 0x8, // the pixel array belongs to somebody else
    };
    // Preparation flags of raytraceInit.
    enum : int { prepMipMap = 0x100, prepBumpMap = 0x200, prepBumpMipMap = 0x400 };

    // The grey of a colour is the sum of its channels times this (not divided by 3).
    static constexpr float third = 0.33333334f;

    // Sizes scripts may ask for: beyond a side of 65536 or 2^28 pixels a bitmap cannot be
    // allocated sensibly, and the statement fails as for any bitmap that cannot get its pixels.
    static constexpr float scriptSideMax = 65536.0f;
    static constexpr double scriptPixelsMax = double(1 << 28);
    static bool scriptSizeFits(double w, double h) {
        return w <= scriptSideMax && h <= scriptSideMax && w * h <= scriptPixelsMax;
    }

    Bitmap() = default;
    Bitmap(Bitmap const&) = delete;
    Bitmap& operator=(Bitmap const&) = delete;
    ~Bitmap() override;

    int raytraceInit(int flags) override;
    void raytraceExit(int flags) override;

    virtual void alloc(int w, int h);
    virtual int setExternalMemory(void* pixels, int w, int h);
    virtual void free();
    virtual int width() const { return width_; }
    virtual int height() const { return height_; }
    virtual void size(int* wh) const {
        wh[0] = width();
        wh[1] = height();
    }
    virtual _VornPixelFormat pixelFormat() const { return vpf_none; }
    virtual void* pixels() const { return nullptr; }

    virtual float getgray(int x, int y) const;
    virtual void getcol(int x, int y, rgb* out) const;
    virtual void getcol(int x, int y, rgba* out) const;
    virtual void getRgba(int x, int y, float* out) const;
    virtual void getRgba(int x, int y, double* out) const;
    virtual void getRgba(int x, int y, ToneMapper const* mapper, float* out) const;
    virtual void getRgba(int x, int y, ToneMapper const* mapper, double* out) const;
    virtual float getgray(vec2d const& uv) const;
    virtual void getcol(vec2d const& uv, rgb* out) const;
    virtual void getcol(vec2d const& uv, rgba* out) const;
    virtual float getgray(MappingDifferentialPosition const& pos,
                          AnisotropicBitmapFilterOptions const& opt) const;
    virtual void getcol(MappingDifferentialPosition const& pos, rgb* out,
                        AnisotropicBitmapFilterOptions const& opt) const;
    virtual void getcol(MappingDifferentialPosition const& pos, rgba* out,
                        AnisotropicBitmapFilterOptions const& opt) const;

    virtual void putcol(int x, int y, float v);
    virtual void putcol(int x, int y, rgb const& c);
    virtual void putcol(int x, int y, rgba const& c);
    virtual void putRgba(int x, int y, float const* c);
    virtual void putRgba(int x, int y, double const* c);
    virtual void putRgb(int x, int y, float const* c);
    virtual void putRgb(int x, int y, double const* c);

    virtual void flushCaches() { flags_ |= flagStale; }
    virtual Bitmap* getBumpMap() { return nullptr; }
    virtual Bitmap* getDisplaceMap() { return nullptr; }
    virtual Bitmap* getShadowMap() { return nullptr; }
    virtual int initMipMap() { return 1; }
    virtual int initBumpMap() { return 0; }
    virtual bool ok() const { return false; }

    virtual BitmapCharRGBA* is_bmp_8_rgba() { return nullptr; }
    virtual BitmapFloatRGB* is_bmp_fp_rgb() { return nullptr; }
    virtual BitmapFloatRGBA* is_bmp_fp_rgba() { return nullptr; }
    virtual BitmapFloatGray* is_bmp_fp_mono() { return nullptr; }
    virtual BitmapMultiChannel* is_bmp_multibuffers() { return nullptr; }

    // Fill: flush the caches, then every pixel takes the value as putcol would write it. False
    // when a request to end the program stopped a large fill part way (the pixels are then mixed).
    bool set(rgba const& c);
    bool set(float v);

    // Image files. The static loads return a new bitmap (use count 0) or null; the member load
    // replaces this bitmap's pixels, keeping its class. save returns 1 when the file was written;
    // a host file is written beside its name and renamed into place when complete, so a failed
    // save keeps the earlier file, and errno then tells the system's reason (0 when there is none).
    static Bitmap* load(char const* path, BitmapCompressionSettings const& settings, float hostValue);
    static Bitmap* load(char const* name, FilePathHolder const& paths,
                        BitmapCompressionSettings const& settings, float hostValue);
    // The same from a stream the caller opened and closes (read once, whole), named by path.
    static Bitmap* load(cext_object* stream, char const* path, BitmapCompressionSettings const& settings,
                        float hostValue);
    void load(char const* path, float hostValue);
    int save(char const* path, bmp_save_options const& options) const;
    int saveBMP(char const* path, char alpha) const;
    int saveHDR(char const* path) const;

    // The bitmap as script statements: one that declares it under `name` and one per row that
    // fills it. The int argument has no effect. Returns 1.
    int saveScript(cext_object* stream, char const* name, int unused) const;
    // Flags of ioRaw beyond the stream's own value-transfer bits (direction 0x1, binary 0x2, low
    // byte first 0x4, number form 0x10..0x80), which pass through to it.
    enum : int {
        rawWrite = 0x1,
        rawBinary = 0x2,
        rawBgr = 0x10000,        // colour values in the order blue, green, red
        rawGray = 0x20000,       // one value per pixel for all three colour channels
        rawHasAlpha = 0x40000,   // an alpha value follows the colour values
        rawAlphaFirst = 0x80000, // with rawHasAlpha: the alpha value comes first
    };
    // Moves every pixel's channel values through the stream's value transfer, row by row, in
    // the direction and forms the flags give; what was written is stored back too (grey, or the
    // quantised value). 1 when every pixel was moved, 0 for a null stream or once the stream
    // reports a failure (the pixels moved so far stay moved).
    int ioRaw(cext_object* stream, int flags);

    // Pixel-format conversion of a loaded image: this bitmap when nothing changes, else a new one,
    // or null on failure.
    // Per property of the settings the creation flag is kept (0), decided by the content test (1),
    // cleared (2) or set (3); halfSizeSteps halvings follow, the first of them doing the
    // conversion. Null for negative steps or when a bitmap cannot be allocated.
    Bitmap* compress(BitmapCompressionSettings const& settings);
    // As compress, but a clone where compress would answer this bitmap itself.
    Bitmap* compressOrClone(BitmapCompressionSettings const& settings);

    // Takes the source's size and pixels, keeping this bitmap's class (pixels pass as rgba).
    void copy(Bitmap const& source);
    // This bitmap (keeping its class) becomes the source at half size: 2 x 2 box averages of all
    // four channels, at least one pixel on each side; an odd last row or column is dropped.
    void copyHalve(Bitmap const& source);
    // The number of mip levels: halvings down to 1 x 1, counting the full size.
    int countMipMapLevel() const;
    // Halves this bitmap in place (through a float RGBA copy of it).
    void halve();
    // alloc unless the bitmap already has that size; 1 when it allocated.
    int allocIfNeeded(int w, int h);
    // Every pixel of this bitmap (at its current size) takes the source's texture lookup at the
    // pixel's centre; the pixels are shared out over the thread group (none: the calling thread).
    // The caches are not flushed.
    void sampleBitmap(Bitmap const& source, EasyThreadsGroup* group, int threads);
    // Whether the non-zero pixels look like directions stored as they are (plain: length about
    // 1) and as v * 0.5 + 0.5 (packed: about 0.5 from the grey centre, squared).
    void directionMapFormat(char& plain, char& packed) const;

    // Gradient (bump) maps: per pixel the wrapped differences of the height (r + g) / 3 to the
    // previous column and to the previous row.
    static BitmapVec2d* createVec2dMap();
    // Fills the map from this bitmap unless it has pixels already; 1 then or on success, 0 for a
    // null map or one that could not be given pixels.
    int initVec2dBumpMap(BitmapVec2d* map) const;
    static void shrinkVec2dBumpMap(BitmapVec2d* map);

    // Alpha of every pixel becomes the grey of the source's pixel at the same place; the source
    // must be at least as large as this bitmap.
    void copyValueToAlpha(Bitmap const& source);
    // Every pixel c is laid over `other` (over black when other is null, not ok, or smaller at
    // that pixel): c * c.alpha + o * max(0, 1 - c.alpha) on all four channels.
    void blendAlpha(Bitmap const* other);
    // Adds other's colour (alpha stays) when the sizes match.
    void add(Bitmap& other);
    // Pixels less opaque than the threshold take colour grown in from their opaque neighbours
    // over at most `rounds` rounds, mixed by 1 - alpha / threshold. The alpha comes from the
    // alpha source's grey when one is given (it must be at least as large), else from the pixel.
    void erodeAlpha(float threshold, int rounds, Bitmap* alphaSource);

    // Hit positions of a ray cast: position + direction * distance per pixel over the smallest
    // size of the three; a distance of FLT_MAX or more marks a miss with (FLT_MAX, FLT_MAX,
    // FLT_MAX, 1).
    void computeHitMap(Bitmap const& positions, Bitmap const& directions, Bitmap const& distances);
    // The unit normals of the surface a position map describes (alpha 0); pixels that are
    // misses, or whose neighbour pairs each include a miss, get (0, 0, 0, 0).
    void computeNormalMap(Bitmap const& positions);

    // A new empty bitmap (0 x 0, use count 0) of the class the flag word selects: with colour or
    // alpha, float RGBA (float and alpha), float RGB (float) or byte RGBA; without either, float
    // grey (float) or byte grey.
    static Bitmap* create(bmp_create_options const& options);

    // The image module (registry slot 3) and the host port (slot 9); null when absent.
    static ImageIoModule* iio();
    static BitmapHostPort* wport();

    // Content tests over every pixel (row by row from row 0). hasNan: 0, or 800000000 + y +
    // 10000 * x for the first pixel whose grey is not finite. hasHdr: 1 when some channel needs
    // more than 8 bits (outside [0, 1] or not a multiple of 1/255). hasColor: 1 when some pixel
    // is not grey. hasAlpha: 1 when some alpha is not 1. Formats that cannot hold the property
    // answer 0 without reading pixels.
    int hasNan() const;
    int hasHdr() const;
    int hasColor() const;
    virtual int hasAlpha() const;
    // The alpha test through the cached limits (refreshed when stale).
    int hasAlphaCached();
    // Makes the cached limits valid (flags 0x2 and 0x4 and the mean grey) when they are stale;
    // the flags word, and info receives the mean grey.
    uint32_t getLimitsInfoCached(BitmapLimitsInfo& info);

    // Mirrors the rows (row 0 becomes the last). The caches are not flushed.
    void flipY();
    // Writes every pixel, row by row, into a raw buffer of the given format (width pixels per
    // row); formats without a raw layout (0, 7, 8) write nothing.
    void copyTo(void* buffer, _VornPixelFormat format) const;

    // A new bitmap of this one's kind (the creation flags of its pixel format), size and
    // pixels; null when it cannot be allocated.
    Bitmap* clone() const;
    // New size with the old pixels kept at the top left; new pixels are opaque black. A size
    // below 1 leaves the bitmap empty.
    void resize(int w, int h);
    // A filtered copy scaled to trunc(w + 0.5) x trunc(h + 0.5): each pixel takes the source's
    // filtered lookup at its corner with a footprint of `footprint` result pixels. Alpha is not
    // copied.
    void copyScale(Bitmap const& source, AnisotropicBitmapFilterOptions const& options, float w, float h,
                   float footprint);
    // The pixels of a platform image (0xAARRGGBB); nothing for a null image.
    void copyFromPGImage(PGImage const* image);
    // Copies a block of the source to (x, y), clipped to both bitmaps; with blend, the source
    // is laid over this bitmap by its alpha on all four channels.
    void blitBitmap(Bitmap const& source, int x, int y, char blend);
    void blitBitmap(Bitmap const& source, int x, int y, int sourceX, int sourceY, int w, int h, char blend);
    // Every channel (alpha too) becomes c * multiply + add.
    void filter(rgba const& multiply, rgba const& add);
    // Cells of `cell` pixels; the top-left cell takes `second`.
    void createCheckBoard(int w, int h, int cell, rgba const& first, rgba const& second);
    // Drawing; every point outside the bitmap is left out. Lines leave out their end point.
    void drawLine(int x0, int y0, int x1, int y1, rgba const& colour);
    void drawCircle(int cx, int cy, int radius, rgba const& colour);
    // Flood fill of the 4-connected region within `tolerance` of the seed pixel's colour; when
    // the seed already has the colour (within the tolerance) the whole bitmap takes it.
    void drawFill(int x, int y, rgba const& colour, float tolerance);
    // Sizes this bitmap to the text and copies each character's glyph from the font. glyphs[0]
    // is the height; per character code k (top bit cleared), entries 3k + 2, 3k + 3, 3k + 4 are
    // the glyph's left column, its column count and the pen advance.
    void createText(char const* text, Bitmap* font, short const* glyphs);

    // The creation flags that make a bitmap of the same kind as one of this pixel format.
    static uint32_t createFlagsOf(_VornPixelFormat format);

    // Sums over all pixels (accumulated in float, row by row): r, g, b and their squares.
    vec sum() const;
    vec qSum() const;
    // Per-channel extremes. rgbMin of an empty bitmap is FLT_MAX in each channel. With
    // skipUnhit, rgbMax leaves out pixels whose largest channel is FLT_MAX or more (the mark
    // of depth maps where nothing was hit).
    rgb rgbMin() const;
    rgb rgbMax(char skipUnhit) const;
    // The description line(s) of the bitmap: with an entry, its name and use count first; bit 0
    // of flags adds the statistics.
    void display(PGTextStream& stream, SharedHolderEntry const* entry, int flags);

    uint32_t flags() const { return flags_; }

    // Number of counted links holding the bitmap.
    int64_t useCount = 0;

protected:
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint32_t flags_ = flagStale;
    float meanGrey_ = 0.0f;
    // The pixels' share of the memory budget of the work that made them (a scene file's chunks):
    // a bitmap past what is left of it gets no pixels.
    MemoryCharge charge_;
};

// One normal of a normal map at (x, y) from the position map: the cross products of the
// differences to the left and upper neighbours and to the right and lower ones. Border (1)
// counts a neighbour outside the bitmap as a miss; interior (0) reads the four directly.
template <char border> void computeNormal(Bitmap& target, Bitmap const& positions, int x, int y);

// The grey of a colour, as everywhere in the bitmaps.
inline float bitmapGrey(rgb const& c) {
    return (c.r + c.g + c.b) * Bitmap::third;
}
