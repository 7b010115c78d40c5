// The process-wide module registry and its built-in modules.
#include "instance/modules.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "bitmap/bitmap.h"
#include "bitmap/image_module.h"
#include "cext/cext_fsm.h"
#include "cext/zlib_module.h"
#include "core/autoobject.h"
#include "core/threads.h"
#include "instance/host_instance.h"
#include "instance/lightwave_calls.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lights/physky_modules.h"
#include "platform/lib_bridge.h"
#include "platform/mult_base.h"
#include "platform/pg_module.h"
#include "platform/text_stream.h"
#include "render/scene.h"

// The one registry of the process.
Modules winstance::mods;

VornBaseModule* baseModule = nullptr;

namespace {

// Copies text after what buffer holds, keeping the 1024-byte buffer terminated.
void appendLimited(char* buffer, char const* text) {
    size_t used = std::strlen(buffer);
    if (!text || used >= 1023) return;
    std::strncat(buffer, text, 1023 - used);
}

// The entry a module library exports to place its modules into the registry.
typedef void (*ModuleLibraryInit)(ModulesList*);

} // namespace

// ---------------------------------------------------------------------------

int Modules::init(Modules* supplied) {
    if (initialisedFlag) return 1;
    if (supplied)
        for (int i = 0; i < slotCount; i++)
            if (!slots[i]) slots[i] = supplied->slots[i];

    // Built-in modules fill what is still empty, in this order; none is initialised yet.
    if (!slots[slotCore]) slots[slotCore] = new VornCoreModule();
    if (!slots[slotBase]) slots[slotBase] = new VornBaseModule();
    if (!slots[slotThreads]) slots[slotThreads] = new EasyThreadsModule();
    if (!slots[slotWindowing]) slots[slotWindowing] = new PGModule();
    if (!slots[slotFileSystem]) slots[slotFileSystem] = new cextfsm();
    if (!slots[slotImageIO]) slots[slotImageIO] = new imageio();
    if (!slots[slotZlib]) slots[slotZlib] = new zlibm();
    if (!slots[slotSkyPreetham]) slots[slotSkyPreetham] = new ModPhySkyPreetham();
    if (!slots[slotSkyHosek]) slots[slotSkyHosek] = new ModPhySkyHosek();

    // Module libraries may place further modules into empty slots.
    for (int i = 0; i < libraryCount; i++)
        if (auto entry = reinterpret_cast<ModuleLibraryInit>(
                const_cast<void*>(DllFindProcedure(nullptr, "vorn3_module_init"))))
            entry(this);

    for (int i = 0; i < slotCount; i++)
        if (slots[i]) slots[i]->initialize(this);
    initialisedFlag = 1;
    return 1;
}

void Modules::exit() {
    for (int i = slotCount - 1; i >= 0; i--) {
        if (!slots[i]) continue;
        slots[i]->destroy();
        slots[i] = nullptr;
    }
    // This program keeps no library handles, so there is nothing to unload.
    initialisedFlag = 0;
}

// ---------------------------------------------------------------------------

int VornBaseModule::initialize(ModulesList* list) {
    registry = list;
    baseModule = this;
    ModulesList::setBase(list);
    return 1;
}

void VornBaseModule::destroy() {
    // Nothing may reach the registry through a module that is gone.
    if (baseModule == this) baseModule = nullptr;
    if (registry && ModulesList::base() == registry) ModulesList::setBase(nullptr);
    delete this;
}

char const* VornBaseModule::description(char* buffer) {
    buffer[0] = 0;
    appendLimited(buffer, "platform='");
    if (registry) {
        // The windowing slot holds the windowing module by construction of the registry.
        if (auto* windowing = static_cast<PGModule*>(registry->get(ModulesList::slotWindowing)))
            if (MultBase* root = windowing->getNativeBase()) appendLimited(buffer, root->name());
    }
    appendLimited(buffer, "' ");
    appendLimited(buffer, "compiled='Sep 17 2017 09:13:42' compiler='Apple Clang 8.0'");
    appendLimited(buffer, " sockets='Posix'");
    return buffer;
}

PTBaseDLL* VornBaseModule::createPTBaseDLL(MultBase& root, VornLibraryInstance& instance) {
    return new PTBaseDLL(root, instance);
}

PXBaseDLL* VornBaseModule::createPXBaseDLL(MultBase& root, VornLibraryInstance& instance) {
    return new PXBaseDLL(root, instance);
}

int VornBaseModule::displayProto(PGTextStream& out, int mode, int flags, int command) {
    MultBase* root = MultGetNativeBase();
    if (!root) return 0;
    // A fresh instance at its defaults, so that nothing of the running one shows in the reference.
    // It has no bases; its stream discards what the describing handlers might write.
    PGTextStream silent;
    silent.setStackUseCount();
    winstance* instance = new winstance(*root, nullptr, &silent, nullptr, nullptr, nullptr);
    instance->defaults(0);
    int written = 0;
    if (Scene* scene = instance->scene()) {
        VornScriptParser parser(*scene);
        parser.displayProto(out, mode, flags, command);
        written = 1;
    }
    delete instance;
    return written;
}

int VornBaseModule::telnetService(winstance&, PGTextStream& out, int, char const*, int) {
    out << "!!! Telnet service not available" << pgtsEndLine;
    return 0;
}

int VornBaseModule::ftpService(winstance&, PGTextStream& out, int, char const*, int) {
    out << "!!! Ftp service not available" << pgtsEndLine;
    return 0;
}

// ---------------------------------------------------------------------------

char const* VornCoreModule::description(char* buffer) {
    // The feature list loses its surrounding blanks.
    char const* features = "RayTrace PhotonMaps OpenCL Anim LWO LWSC ";
    while (*features == ' ')
        features++;
    size_t n = std::strlen(features);
    while (n > 0 && features[n - 1] == ' ')
        n--;
    buffer[0] = 0;
    appendLimited(buffer, "features='");
    size_t used = std::strlen(buffer);
    if (n > 1023 - used) n = 1023 - used;
    std::memcpy(buffer + used, features, n);
    buffer[used + n] = 0;
    appendLimited(buffer, "' ");
    appendLimited(buffer, "compiled='Sep 17 2017 09:12:42' compiler='Apple Clang 8.0'");
    return buffer;
}

void* VornCoreModule::allocMem(size_t size, int) {
    return std::malloc(size);
}

void VornCoreModule::freeMem(void* block, int) {
    std::free(block);
}

winstance* VornCoreModule::createInstance(MultBase& root, PTBase* textBase, PGTextStream* stream,
                                          PXBase* pixelBase, PXFrame* frame, const winstance* parent) {
    return new winstance(root, textBase, stream, pixelBase, frame, parent);
}

Bitmap* VornCoreModule::createBitmap(const bmp_create_options& options) {
    return Bitmap::create(options);
}

VornScriptParser* VornCoreModule::createSceneParser(Scene& scene) {
    return new VornScriptParser(scene);
}

LwCoreTools* VornCoreModule::createLwCoreTools() {
    const LightWaveCalls* lightWave = lightWaveCalls();
    return lightWave ? lightWave->makeCoreTools() : nullptr;
}

void VornCoreModule::destroyObject(autoobject* object) {
    delete object;
}

void VornCoreModule::destroyObject(winstance* instance) {
    delete instance;
}

void VornCoreModule::setString(t_string& string, char const* text, size_t length) {
    if (length == 0)
        string.clone(text);
    else
        string.alloc(length);
}

// ---------------------------------------------------------------------------

const void* DllFindProcedure(const void* library, char const* name) {
    if (!name) return nullptr;
    return dlsym(library ? const_cast<void*>(library) : RTLD_DEFAULT, name);
}

int DllUnload(const void* library) {
    if (!library) return -1;
    return dlclose(const_cast<void*>(library));
}
