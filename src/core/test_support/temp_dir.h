// A temporary folder for tests that write files: made unique under /tmp on
// construction, removed with everything in it on destruction (or earlier by
// remove()). Header-only so that it enters no library.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class TempDir {
public:
    // The folder is /tmp/<prefix>_XXXXXX; ok() tells whether it was made.
    explicit TempDir(std::string const& prefix = "vorn_test") {
        std::string pattern = "/tmp/" + prefix + "_XXXXXX";
        if (mkdtemp(&pattern[0])) dir_ = pattern;
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    ~TempDir() { remove(); }

    bool ok() const { return !dir_.empty(); }
    // The folder itself, without a trailing slash ("" when it was not made).
    std::string const& path() const { return dir_; }
    // A name inside the folder.
    std::string path(std::string const& name) const { return dir_ + "/" + name; }

    // Writes the bytes as the file of that name inside the folder; true when all were written.
    bool write(std::string const& name, std::string const& bytes) const {
        std::FILE* f = std::fopen(path(name).c_str(), "wb");
        if (!f) return false;
        bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return std::fclose(f) == 0 && written;
    }

    // Removes the folder and its content (links are removed, not followed);
    // true when nothing is left. Later calls do nothing and answer true.
    bool remove() {
        if (dir_.empty()) return true;
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
        if (error) return false;
        dir_.clear();
        return true;
    }

private:
    std::string dir_;
};
