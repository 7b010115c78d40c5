// The process-wide module registry (winstance::mods): ten slots, nine filled with the built-in
// modules at start-up (base, core, file system, image input and output, windowing, the two sky
// models, threads, zlib); the tenth holds a host's port only when a host supplies one. Filled and
// emptied on the program's worker thread before any other thread starts and after all have ended;
// in between only read.
#pragma once

#include <cstddef>

#include "bitmap/bitmap_maker_module.h"
#include "core/module.h"
#include "core/t_string.h"

class PGTextStream;
class winstance;
class MultBase;
class PTBase;
class PXBase;
class PXFrame;
class Scene;
class Bitmap;
class VornScriptParser;
class LwCoreTools;
class autoobject;
class VornLibraryInstance;
class PTBaseDLL;
class PXBaseDLL;
struct bmp_create_options;

class Modules : public ModulesList {
public:
    // Fills the empty slots (first from supplied, when given, then with the built-in modules) and
    // initialises every module in slot order. A second call on an initialised registry does
    // nothing. Always 1: the modules' own answers are not looked at.
    int init(Modules* supplied);
    // Destroys the modules in reverse slot order, clears every slot and the initialised flag.
    void exit();

    bool initialised() const { return initialisedFlag != 0; }

    // Module libraries counted (none are loaded by this program).
    int libraryCount = 0;
    unsigned char initialisedFlag = 0;
};

// Slot 0: the base module. Its initialisation publishes the registry view through which the file
// system, zlib and the other services are found.
class VornBaseModule : public ::module {
public:
    int initialize(ModulesList* list) override;
    void destroy() override;
    char const* name() override { return "base"; }
    // "platform='<platform name>' compiled='...' compiler='...' sockets='Posix'".
    char const* description(char* buffer) override;

    // Text and pixel bases whose streams and frames send their work to the host of the instance
    // as events (use count 0).
    virtual PTBaseDLL* createPTBaseDLL(MultBase& root, VornLibraryInstance& instance);
    virtual PXBaseDLL* createPXBaseDLL(MultBase& root, VornLibraryInstance& instance);
    // Writes the command reference (mode: 0 text, 1 HTML, 2 C++ prototypes) of one command, or of
    // all for a negative command, from a fresh instance at its defaults (an unknown mode writes
    // nothing); 1, or 0 without a platform root.
    virtual int displayProto(PGTextStream& out, int mode, int flags, int command);
    // Network services this edition does not offer: one "!!! " line, result 0.
    virtual int telnetService(winstance& instance, PGTextStream& out, int port, char const* parameters,
                              int flags);
    virtual int ftpService(winstance& instance, PGTextStream& out, int port, char const* parameters,
                           int flags);
};

// The base module that was initialised last (null before that and after it is destroyed).
extern VornBaseModule* baseModule;

// Slot 1: the core module, the factory of the program's objects for a host.
class VornCoreModule : public BitmapMakerModule {
public:
    void destroy() override { delete this; }
    char const* name() override { return "core"; }
    // "features='...' compiled='...' compiler='...'".
    char const* description(char* buffer) override;

    // A block of the C heap (the int is not used); null when there is no memory.
    virtual void* allocMem(size_t size, int);
    virtual void freeMem(void* block, int);
    // A new instance from the main instance constructor; it still needs defaults() or reset().
    virtual winstance* createInstance(MultBase& root, PTBase* textBase, PGTextStream* stream,
                                      PXBase* pixelBase, PXFrame* frame, const winstance* parent);
    // A new empty bitmap of the kind the options select (Bitmap::create).
    Bitmap* createBitmap(const bmp_create_options& options) override;
    // A new script interpreter bound to the scene.
    virtual VornScriptParser* createSceneParser(Scene& scene);
    // A new bridge object for a LightWave host; the host hands it back to destroyObject. Null
    // when the LightWave library is not registered.
    virtual LwCoreTools* createLwCoreTools();
    // Length 0: the string becomes a copy of text. Otherwise it becomes a fresh, unfilled buffer of
    // length characters plus a terminator for the caller to write (text is not used).
    virtual void setString(t_string& string, char const* text, size_t length);
    // Deletes the object through its virtual destructor; null is ignored.
    virtual void destroyObject(autoobject* object);
    // Destroys and deletes the instance; null is ignored.
    virtual void destroyObject(winstance* instance);
};

// The program's thin layer over the system's dynamic loader. A null library searches the
// program and the libraries already loaded.
const void* DllFindProcedure(const void* library, char const* name);
// Closes a library; the loader's answer (0 on success), -1 for a null library.
int DllUnload(const void* library);
