// The image readers: the first byte picks the decoder; BMP and Radiance files are read through
// the file system from an in-memory entry, TIFF and OpenEXR through their libraries from memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "bitmap/image_codecs.h"
#include "cext/cext_dir.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cextfsm* fs = fuzzFileSystem();
    if (size < 1) return 0;
    const int which = data[0] % 10;
    const uint8_t* file = data + 1;
    const size_t length = size - 1;
    // Pictures of every format stay small, so that a run tests parsing rather than allocation.
    image_codec::setMaxPixels(uint64_t(1) << 22);
    DecodedImage image;
    std::string error;
    switch (which) {
    case 0:
        image_codec::decodeBmp(file, length, image, error);
        break;
    case 1:
        image_codec::decodeGif(file, length, image, error);
        break;
    case 2:
        image_codec::decodeJpeg(file, length, image, error);
        break;
    case 3:
        image_codec::decodePcx(file, length, image, error);
        break;
    case 4:
        image_codec::decodePng(file, length, image, error);
        break;
    case 5:
        image_codec::decodeTga(file, length, image, error);
        break;
    case 8:
        image_codec::decodeTiff(file, length, image, error);
        break;
    case 9:
        image_codec::decodeExr(file, length, image, error);
        break;
    default: {
        std::vector<uint8_t> bytes(file, file + length);
        cextDir* root = fs->getRootDir(0);
        cextDirEntry* entry = root->createRomEntry("fuzz.img", bytes.data(), bytes.size(), 0, 0);
        if (which == 6) {
            BitmapCharRGBA b;
            b.loadbmp("dizavo:fuzz.img");
        } else {
            BitmapFloatRGB b;
            b.loadhdr("dizavo:fuzz.img");
        }
        if (entry) root->removeFile(entry);
        break;
    }
    }
    return 0;
}
