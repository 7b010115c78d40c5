#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "bitmap/bitmap_test_support.h"
#include "bitmap/bitmap_compression_settings.h"
#include "bitmap/bitmap_types.h"
#include "cext/file_path_holder.h"
#include "scene/bitmap_holder.h"

namespace {

// Counts the bitmaps deleted, so that ownership shows.
int deletedBitmaps = 0;
class CountedBitmap : public BitmapFloatRGB {
public:
    ~CountedBitmap() override { ++deletedBitmaps; }
};

class BitmapHolderTest : public BitmapFiles {
protected:
    void save(char const* name, int w) {
        BitmapCharRGBA b;
        b.alloc(w, 1);
        ASSERT_EQ(b.saveBMP(path(name).c_str(), 0), 1);
    }
    BitmapCompressionSettings keep = {0, 0, 0, 0};
};

TEST_F(BitmapHolderTest, LoadsEachPathAndFrameOnce) {
    save("a.bmp", 2);
    FilePathHolder paths;
    paths.add((dir + "/").c_str());
    BitmapHolder holder(&paths, &keep);
    LineCatcher debug;
    holder.debugStream = &debug;

    SharedLinkAuto<Bitmap> one = holder.load("a.bmp", nullptr, 0.0f, 0);
    ASSERT_NE(one.get(), nullptr);
    EXPECT_EQ(debug.pending, "DBG Bitmap : a.bmp loaded.");
    SharedLinkAuto<Bitmap> two = holder.load("a.bmp", "sym", 0.0f, 0);
    EXPECT_EQ(two.get(), one.get());
    EXPECT_EQ(debug.pending, "DBG Bitmap : a.bmp loaded."); // not read again
    EXPECT_EQ(one.entry()->useCount, 2);
    EXPECT_STREQ(one.getLinkedName(), "file:a.bmp");

    SharedLinkAuto<Bitmap> f3 = holder.load("a.bmp", "sym", 0.0f, 3);
    SharedLinkAuto<Bitmap> f4 = holder.load("a.bmp", nullptr, 0.0f, 4);
    ASSERT_NE(f3.get(), nullptr);
    ASSERT_NE(f4.get(), nullptr);
    EXPECT_NE(f3.get(), f4.get());
    EXPECT_NE(f3.get(), one.get());
    EXPECT_EQ(static_cast<NamedObjectInfo*>(f3.entry())->keyName.c_str(), std::string("a.bmp/f:3"));
    EXPECT_EQ(static_cast<NamedObjectInfo*>(f4.entry())->keyName.c_str(), std::string("a.bmp/f:4"));
    EXPECT_STREQ(f3.getLinkedName(), "symbol:sym file:a.bmp");

    // Size and description answer through the entry.
    int wh[2] = {0, 0};
    ASSERT_TRUE(one.entry()->bitmapSize(wh));
    EXPECT_EQ(wh[0], 2);
    EXPECT_EQ(wh[1], 1);

    debug.pending.clear();
    SharedLinkAuto<Bitmap> missing = holder.load("none.bmp", nullptr, 0.0f, 0);
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_EQ(debug.pending, "DBG Bitmap : none.bmp failed to load.");
    EXPECT_TRUE(holder.load("", nullptr, 0.0f, 0).isEmpty());
    // A failed load is not remembered.
    save("none.bmp", 3);
    SharedLinkAuto<Bitmap> late = holder.load("none.bmp", nullptr, 0.0f, 0);
    ASSERT_NE(late.get(), nullptr);
    EXPECT_EQ(late.get()->width(), 3);
}

// A scene file's own image is the file its search opens: two packages' files of one name are two
// entries, each package's later load of the name meets its own, and the user's load of the name
// reads the user's file.
TEST_F(BitmapHolderTest, ASceneFilesOwnImagesAreKeyedByTheFileTheyRead) {
    for (char const* folder : {"p1", "p2", "u"})
        ASSERT_EQ(::mkdir(path(folder).c_str(), 0700), 0);
    save("p1/a.bmp", 2);
    save("p2/a.bmp", 3);
    save("u/a.bmp", 4);
    FilePathHolder paths;
    BitmapHolder holder(&paths, &keep);
    std::vector<SharedLinkAuto<Bitmap>> held; // every entry stays in the registry
    // The name loaded with only the folder on the search path, as the scene's or the user's load.
    auto load = [&](char const* folder, bool scene) {
        std::string const dirText = path(folder) + "/";
        paths.add(dirText.c_str());
        held.push_back([&] {
            if (!scene) return holder.load("a.bmp", nullptr, 0.0f, 0);
            SceneFileOpens sceneFiles;
            return holder.load("a.bmp", nullptr, 0.0f, 0);
        }());
        paths.remove(dirText.c_str());
        return held.back().get();
    };
    Bitmap* first = load("p1", true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), 2);
    Bitmap* other = load("p2", true);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->width(), 3);
    Bitmap* user = load("u", false);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->width(), 4);
    EXPECT_EQ(load("p1", true), first); // read once
}

TEST_F(BitmapHolderTest, LastLinkDeletesAndTheNextLoadReadsAgain) {
    save("b.bmp", 2);
    BitmapHolder holder(nullptr, &keep);
    std::string p = path("b.bmp");
    {
        SharedLinkAuto<Bitmap> l = holder.load(p.c_str(), nullptr, 0.0f, 0);
        ASSERT_NE(l.get(), nullptr);
        EXPECT_EQ(l.get()->width(), 2);
    }
    EXPECT_EQ(holder.names.firstNamed(), nullptr);
    save("b.bmp", 5);
    SharedLinkAuto<Bitmap> again = holder.load(p.c_str(), nullptr, 0.0f, 0);
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(again.get()->width(), 5);
}

TEST_F(BitmapHolderTest, SymbolsAndExternalBitmaps) {
    deletedBitmaps = 0;
    {
        BitmapHolder holder(nullptr, &keep);
        SharedLinkAuto<Bitmap> s1 = holder.addSymbol(new CountedBitmap, "tex");
        SharedLinkAuto<Bitmap> s2 = holder.addSymbol(new CountedBitmap, "tex");
        EXPECT_NE(s1.entry(), s2.entry());
        EXPECT_STREQ(s1.getLinkedName(), "symbol:tex");
        EXPECT_EQ(holder.names.find_entry("tex"), nullptr);

        Bitmap* clip = new CountedBitmap;
        SharedLinkAuto<Bitmap> e = holder.addExternal(clip, "12", "lwid:");
        EXPECT_STREQ(e.getLinkedName(), "lwid:12");
        EXPECT_EQ(holder.findExternal("12", "lwid:").get(), clip);
        EXPECT_TRUE(holder.findExternal("12", "lwname:").isEmpty());
        EXPECT_TRUE(holder.findExternal("12", nullptr).isEmpty());
        EXPECT_TRUE(holder.addExternal(nullptr, "13", "lwid:").isEmpty());
        EXPECT_TRUE(holder.findExternal("13", "lwid:").isEmpty());

        // Dropping the links of one symbol deletes only that bitmap.
        s2.release();
        EXPECT_EQ(deletedBitmaps, 1);
        holder.flushCaches();
        EXPECT_NE(s1.get()->flags() & Bitmap::flagStale, 0u);
        // Links still held when the registry goes must not keep their bitmaps alive.
        s1.pointer = nullptr;
        e.pointer = nullptr;
    }
    EXPECT_EQ(deletedBitmaps, 3);
}

} // namespace
