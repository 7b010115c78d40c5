// What the renderer needs of the program instance that runs it: the text stream, the debug flags,
// the render threads and their count, the render settings, the render scene, the compute engines,
// the platform objects, the clock, the search paths and the file opening, and the figures of the
// last frame. The instance derives from it and fills it as it
// starts and resets; the scene store and the render scene reach the instance only through it.
//
// Reading it is plain member access; the two virtual calls (fopen, libraryDir) are made while a
// frame is prepared or reported, never per ray.
#pragma once

#include <atomic>
#include <cstdint>

class MultBase;
class PTBase;
class PXBase;
class PXFrame;
class PGTextStream;
class EasyThreadsGroup;
class AnimSceneLW;
class SymbolBaseHolder;
class ScriptTokens;
class cext_object;
class FilePathHolder;
class Scene;
class ComputeEngines;
class wsettings;

class RenderHost {
public:
    // Build texts.
    static const char* const buildDate;
    static const char* const buildBus;
    static const int buildBusWidth;
    static const char* const buildEndian;
    static const char* const buildCompiler;
    static const char* const buildCompilerStamp;
    static const char* const buildFeaturesString;

    RenderHost(const RenderHost&) = delete;
    RenderHost& operator=(const RenderHost&) = delete;

    // Opens a file: with a mode directly through the file system, without one for reading
    // through the search paths. Null on failure.
    virtual cext_object* fopen(const char* path, const char* mode = nullptr) = 0;
    // The directory a hosting application loaded the library from; null without a host.
    virtual const char* libraryDir() const = 0;

    // Platform pass-throughs.
    uint32_t clock() const;
    void sleep(int milliseconds) const;
    const char* platformname() const;

    PGTextStream& out() const { return *stream_; }
    PGTextStream* stream() const { return stream_; }
    MultBase& root() const { return *root_; }
    PTBase* textBase() const { return ptBase_; }
    PXBase* pixelBase() const { return pxBase_; }
    PXFrame* gfx() const { return frame_; }
    EasyThreadsGroup* threadGroup() const { return threads_; }
    wsettings* settings() const { return settings_; }
    AnimSceneLW* ascene() const { return ascene_; }
    SymbolBaseHolder* globalSymbols() const { return symbols_; }
    ScriptTokens* tokens() const { return tokens_; }
    int threadsCount() const { return threadsCount_; }
    FilePathHolder* paths() const { return paths_; }
    Scene* scene() const { return scene_; }
    ComputeEngines* engines() const { return engines_; }

    int debugFlags = 0;
    // The program's own benchmark scene is what runs (no scene of the user's): the notices meant
    // for a user's scene (lights of it that give direct light only, by the benchmark's design)
    // are left out.
    bool builtInScene = false;
    // The figures of the last frame rendered to its end: the benchmark's closing summary.
    struct FrameFigures {
        bool rendered = false;
        uint32_t renderTimeMs = 0;
        uint64_t rays = 0; // rays cast through the scene: camera, secondary and shadow rays
        int threads = 0;
        // Of the render time: photon maps, precaching and the irradiance pre-pass.
        uint32_t photonsMs = 0, precacheMs = 0, irradianceMs = 0;
    } lastFrame;
    // The same figures summed over every frame of the run (threads: the last frame's).
    struct RunFigures {
        uint32_t frames = 0;
        uint64_t renderTimeMs = 0, rays = 0, photonsMs = 0, precacheMs = 0, irradianceMs = 0;
    } allFrames;
    // Rendered frames whose picture could not be saved: the program then fails.
    int failedSaves = 0;
    // Runs of the previewer's modes: a script that only previews has shown its picture.
    std::atomic<int> previewsStarted{0};

protected:
    RenderHost(MultBase* root, PTBase* textBase, PXBase* pixelBase)
        : root_(root), pxBase_(pixelBase), ptBase_(textBase) {}
    virtual ~RenderHost() = default;

    MultBase* root_;
    PXBase* pxBase_ = nullptr;
    PTBase* ptBase_ = nullptr;
    PXFrame* frame_ = nullptr;
    PGTextStream* stream_ = nullptr;
    EasyThreadsGroup* threads_ = nullptr;
    wsettings* settings_ = nullptr;
    AnimSceneLW* ascene_ = nullptr;
    SymbolBaseHolder* symbols_ = nullptr;
    ScriptTokens* tokens_ = nullptr;
    int threadsCount_ = 0;
    FilePathHolder* paths_ = nullptr;
    Scene* scene_ = nullptr;
    ComputeEngines* engines_ = nullptr;
};
