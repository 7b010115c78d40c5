// Test support for the physical skies: the repository's sky data files mounted in the in-memory
// disk (with the colour-matching table), and a plain reader of those files so that tests can
// evaluate the models on their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cext/cext_dir.h"
#include "cext/cext_fsm.h"
#include "core/spectral_curve.h"
#include "core/spectrum_match_data.h"
#include "instance/modules.h"

#ifndef VORN_SKY_DATA_DIR
#error "VORN_SKY_DATA_DIR must name the folder of the sky data files"
#endif

// The bytes of a data file of the repository (kept for the life of the tests, since the disk's
// entries point into them).
inline std::vector<char> const& skyFileBytes(std::string const& name) {
    static std::map<std::string, std::vector<char>> files;
    auto it = files.find(name);
    if (it != files.end()) return it->second;
    std::ifstream in(std::string(VORN_SKY_DATA_DIR) + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return files[name] = bytes;
}

// The file's big-endian floats.
inline std::vector<double> skyFileFloats(std::string const& name) {
    std::vector<char> const& b = skyFileBytes(name);
    std::vector<double> out;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        uint32_t u = (uint32_t(uint8_t(b[i])) << 24) | (uint32_t(uint8_t(b[i + 1])) << 16) |
                     (uint32_t(uint8_t(b[i + 2])) << 8) | uint32_t(uint8_t(b[i + 3]));
        float f;
        std::memcpy(&f, &u, 4);
        out.push_back(f);
    }
    return out;
}

class SkyDataTest : public ::testing::Test {
protected:
    static constexpr char const* dataFiles[5] = {"RiSun.dat", "ArHosekXYZ.dat", "ArHosekSpectrum.dat",
                                                 "ArHosekSolar.dat", "ArHosekLimb.dat"};

    void SetUp() override {
        mods.init(nullptr);
        cextfsm* fs = cextfsm::module();
        ASSERT_NE(fs, nullptr);
        cextDir* root = fs->getRootDir(0);
        ASSERT_NE(root, nullptr);
        cextDirEntry* existing = root->find("wRomDisk");
        disk = existing ? existing->isDir() : root->createSubDir("wRomDisk");
        ASSERT_NE(disk, nullptr);
        mount("SpectrumMatch.dat", reinterpret_cast<char const*>(spectrum_match_data),
              spectrum_match_data_size);
        ASSERT_EQ(spectrum_init(), 1);
        for (char const* name : dataFiles) {
            std::vector<char> const& bytes = skyFileBytes(name);
            ASSERT_FALSE(bytes.empty()) << name;
            mount(name, bytes.data(), bytes.size());
        }
    }
    void TearDown() override { mods.exit(); }

    // Puts the bytes in the disk under the name, in place of what was there.
    void mount(char const* name, char const* data, size_t size) {
        if (cextDirEntry* old = disk->find(name)) disk->removeFile(old);
        ASSERT_NE(disk->createRomEntry(name, data, size, 0, 0), nullptr);
    }
    void unmount(char const* name) {
        if (cextDirEntry* old = disk->find(name)) disk->removeFile(old);
    }

    Modules mods;
    cextDir* disk = nullptr;
};
