// Shared by the bitmap unit tests: a registered file system with a temporary folder, byte helpers
// and a text stream that keeps what is written to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/test_support/file_system_test.h"
#include "core/module.h"
#include "platform/text_stream.h"

class BitmapFiles : public FileSystemFolderTest {
protected:
    std::string path(char const* name) const { return dir + "/" + name; }

    void writeFile(std::string const& p, std::vector<uint8_t> const& bytes) const {
        // Binary mode keeps bytes that look like line ends from being translated on some
        // platforms.
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<uint8_t> readFile(std::string const& p) const {
        // A file that cannot be opened gives an empty vector, the same as an empty file.
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(std::string const& p) const { return std::ifstream(p).good(); }
};

// Overwrites four existing bytes, lowest first, without growing the vector: at + 4 must not exceed
// its size. 0x01020304 is stored as 04 03 02 01.
inline void le32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(x >> (8 * i));
}
inline void le16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
inline uint32_t rd32(std::vector<uint8_t> const& v, size_t at) {
    // The top byte is widened before the shift, since a value of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (uint32_t(v[at + 3]) << 24);
}
inline uint16_t rd16(std::vector<uint8_t> const& v, size_t at) {
    return uint16_t(v[at] | (v[at + 1] << 8));
}
inline void append(std::vector<uint8_t>& v, std::string const& text) {
    v.insert(v.end(), text.begin(), text.end());
}

// Keeps every finished line.
class LineCatcher : public PGTextStream {
public:
    void concat(const char* text) override { pending += text; }
    // Text may arrive in several pieces; the end-of-line code joins them into one entry, and other
    // codes are ignored. Text after the last end of line stays in pending.
    void concatSpecial(PGTextStreamSpecial code) override {
        if (code == pgtsEndLine) {
            lines.push_back(pending);
            pending.clear();
        }
    }
    std::string pending;
    std::vector<std::string> lines;
};
