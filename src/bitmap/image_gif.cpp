// GIF through giflib: the first picture of the file, its palette expanded, with the transparent
// colour of its graphic control block (when it has one) as alpha 0. Records are read one by one so
// that only the first picture is ever held in memory.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bitmap/image_codecs.h"

namespace {

// A read cursor over bytes that belong to the caller. Only gifRead moves pos, and never beyond
// size, so size - pos cannot wrap below zero.
struct GifInput {
    uint8_t const* data;
    size_t size;
    size_t pos;
};

// The read callback handed to DGifOpen, which keeps the GifInput pointer in UserData. Near the end
// of the data it returns fewer bytes than asked, then 0; giflib takes a short count as a read
// error, which is how a truncated file comes to fail.
int gifRead(GifFileType* gif, GifByteType* out, int n) {
    GifInput* in = static_cast<GifInput*>(gif->UserData);
    if (n <= 0) return 0;
    size_t const count = std::min(static_cast<size_t>(n), in->size - in->pos);
    std::memcpy(out, in->data + in->pos, count);
    in->pos += count;
    return static_cast<int>(count);
}

// GifErrorString gives null for a code it does not know, and a std::string must not be assigned
// from null.
char const* gifReason(int code) {
    char const* text = GifErrorString(code);
    return text ? text : "decoding failed";
}

// One LZW code of at most 12 bits gives at most 4096 pixels.
constexpr uint64_t pixelsPerByte = 4096 * 8 / 12 + 1;

// Walks the records in file order until the first image descriptor. It leaves the GIF handle open
// on every path, since decodeGif closes it.
bool readFirstPicture(GifFileType* gif, size_t fileSize, DecodedImage& out, std::string& error) {
    // -1 means no transparent colour. The value outlives the loop pass because the control block
    // comes in a record ahead of the picture it applies to; a later block replaces an earlier one.
    int transparent = -1;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            error = gifReason(gif->Error);
            return false;
        }
        if (record == TERMINATE_RECORD_TYPE) {
            error = "no picture in the file";
            return false;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                error = gifReason(gif->Error);
                return false;
            }
            // block[0] is the length of the sub-block and its data starts at block + 1; a control
            // block carries 4 bytes.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks must be consumed before the next record type can be read,
            // as the input is sequential. giflib sets block to null at the terminator.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    error = gifReason(gif->Error);
                    return false;
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            error = gifReason(gif->Error);
            return false;
        }
        GifImageDesc const& desc = gif->Image;
        // The picture's own colour table takes precedence over the table of the whole screen.
        ColorMapObject const* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map || map->ColorCount < 1) {
            error = "no colour table";
            return false;
        }
        // The file's picture is its logical screen; a first picture that does not fill it
        // exactly (a damaged screen size, or a picture placed outside it) is not that picture.
        if (desc.Left != 0 || desc.Top != 0 || desc.Width != gif->SWidth || desc.Height != gif->SHeight) {
            error = "the first picture (" + std::to_string(desc.Width) + " x " + std::to_string(desc.Height) +
                    " at " + std::to_string(desc.Left) + ", " + std::to_string(desc.Top) +
                    ") does not fill the " + std::to_string(gif->SWidth) + " x " +
                    std::to_string(gif->SHeight) + " screen";
            return false;
        }
        bool const alpha = transparent >= 0;
        // The limit grows with the file: pixelsPerByte is 32768 / 12 + 1 = 2731, so a 100-byte
        // file may describe at most 273100 pixels.
        if (!out.allocate(desc.Width, desc.Height,
                          alpha ? ImagePixelLayout::rgba8() : ImagePixelLayout::rgb8(),
                          static_cast<uint64_t>(fileSize) * pixelsPerByte, error))
            return false;

        std::vector<GifPixelType> line(static_cast<size_t>(out.width));
        size_t const bpp = out.layout.bytesPerPixel();
        // Expands the indices in line into row y. An index beyond the colour table becomes black
        // instead of reading past the table.
        auto storeRow = [&](int y) {
            uint8_t* p = out.pixels.data() + static_cast<size_t>(y) * out.width * bpp;
            for (int x = 0; x < out.width; ++x, p += bpp) {
                int const index = line[static_cast<size_t>(x)];
                if (index < map->ColorCount) {
                    GifColorType const& c = map->Colors[index];
                    p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
                } else {
                    p[0] = p[1] = p[2] = 0;
                }
                if (alpha) p[3] = index == transparent ? 0 : 255;
            }
        };
        // Rows are decoded in the order the file stores them; y only says where the decoded row
        // goes.
        auto readRow = [&](int y) {
            if (DGifGetLine(gif, line.data(), out.width) == GIF_ERROR) {
                error = gifReason(gif->Error);
                return false;
            }
            storeRow(y);
            return true;
        };
        // Four passes fill each row exactly once. With a height of 10 they store rows 0 and 8,
        // then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
        if (desc.Interlace) {
            static int const start[] = {0, 4, 2, 1};
            static int const step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < out.height; y += step[pass])
                    if (!readRow(y)) return false;
        } else {
            for (int y = 0; y < out.height; ++y)
                if (!readRow(y)) return false;
        }
        return true;
    }
}

} // namespace

namespace image_codec {

bool decodeGif(uint8_t const* data, size_t size, DecodedImage& out, std::string& error) {
    GifInput input{data, size, 0};
    int code = 0;
    // DGifOpen already reads the header through gifRead, so input must be complete here, and it
    // must live until the handle is closed.
    GifFileType* gif = DGifOpen(&input, gifRead, &code);
    if (!gif) {
        error = gifReason(code);
        return false;
    }
    bool const ok = readFirstPicture(gif, size, out, error);
    int closeCode = 0;
    // The result of closing is ignored: by now the pixels and any error text have been copied out
    // of the handle.
    DGifCloseFile(gif, &closeCode);
    return ok;
}

} // namespace image_codec
