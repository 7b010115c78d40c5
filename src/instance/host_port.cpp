// The port through which a host application uses the renderer as a library (`wLibPort`).
#include "instance/host_port.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "bitmap/bitmap.h"
#include "core/vec.h"
#include "instance/host_instance.h"
#include "instance/host_mt.h"
#include "instance/modules.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lights/phy_sky.h"
#include "mesh/mesh_ext.h"
#include "scene/os_base.h"
#include "scene/vmap_kinds.h"
#include "platform/mult_base.h"
#include "render/raytrace_task.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/datatype.h"
#include "script/parser.h"
#include "script/parser_services.h"
#include "script/script_symbol.h"
#include "script/shared_link.h"
#include "script/symbol_table.h"
#include "script/typepointer.h"
#include "shapes/shape_filter.h"
#include "shapes/shape_triangle.h"

// The platform root and the module registry stay until release(). Hosts may create their first
// instances, or take their first thread groups, on several threads at once.
bool libraryGlobalInit() {
    // The language makes the first construction of a local static thread-safe, so the mutex itself
    // needs no setup before the first caller arrives.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // Each step tests its own state, so later calls change nothing. The platform root is started
    // ahead of the registry, and libraryGlobalExit undoes the two in the opposite order.
    if (!MultGetNativeBase()) MultInit();
    if (!winstance::mods.initialised()) {
        winstance::mods.init(nullptr);
        // The script's phySkySunDir reaches the sky model through the parser's service table.
        parserServices().sunDirection = &PhySky::getSunDir;
    }
    return MultGetNativeBase() != nullptr;
}

// getSceneInfo copies the totals as raw bytes with the size of SceneStats; a difference in size
// would overrun the host's array or leave part of it unset.
static_assert(sizeof(Vorn::SceneInfo::stats) == sizeof(SceneStats), "scene totals are four words");
static_assert(sizeof(VornParserExchangeBuffer::Value) == sizeof(Vorn::CoordSys),
              "the value area is as large as a coordinate system");

namespace {

// The texts that mark the ends of renders in the text stream, by id from 100.
char const* const streamEventStrings[] = {"*** Done ", "*** Frame rendering done.",
                                          "**! Rendering interrupted."};

char const* const productNotice = "VornBench 2017, a global-illumination ray tracer";
char const* const productNoticeShort = "VornBench";
char const* const productHomePage = "https://localhost/vorn/";

void libraryGlobalExit() {
    if (winstance::mods.initialised()) winstance::mods.exit();
    MultExit();
}

void releasePortStrings() {
    // Pointers that getVornString gave out for ids 1 to 3 come from these strings, so a host must
    // not use them after this.
    for (t_string& s : wLibPort.strings)
        s.free();
}

ScriptSymbol* globalSymbol(VornScriptParser& p, char const* name) {
    // A missing table, a null name and an unknown name all end in null, so callers need a single
    // check.
    SymbolBaseHolder* table = p.ki().globalSymbols();
    return table && name ? static_cast<ScriptSymbol*>(table->find(name)) : nullptr;
}

// The value's type code as the exchange buffer names it (arrays travel as text).
int exchangeType(datatype const& value) {
    // A nonzero dtType is used as it is. Only a value with code 0 that is an array becomes 6;
    // other values with code 0 stay 0, for which getValue and setValue have no case.
    int type = value.dtType();
    if (type == 0 && value.getType() == sstArray) type = 6;
    return type;
}

} // namespace

namespace Vorn {

// The functions are static, so their addresses fit the port's plain function pointers. They take
// the instance as an argument and check it where they use it.
struct CoreFunctions {
    static void release() {
        releasePortStrings();
        libraryGlobalExit();
    }

    static VornLibraryInstance* createInstance(Instance* host) {
        if (!host || !libraryGlobalInit()) return nullptr;
        // The host's record is filled in before the instance is checked, so host->instance is set
        // even when no render instance could be built; host->parser is then null.
        VornLibraryInstance* library = new VornLibraryInstance(&wLibPort, host);
        host->instance = library;
        host->parser = nullptr;
        // The caller still gets the object in this case and has to release it with
        // releaseInstance.
        if (!library->instance) return library;
        library->instance->defaults(0);
        // Whatever parser the object holds by now is deleted first, so the one made for this scene
        // does not leak it. The pointer is cleared because a missing scene leaves it without a
        // replacement.
        delete library->parser;
        library->parser = nullptr;
        if (Scene* scene = library->instance->scene()) library->parser = new VornScriptParser(*scene);
        // The host gets a borrowed pointer: the library instance owns the parser.
        host->parser = library->parser;
        return library;
    }

    static void releaseInstance(VornLibraryInstance* instance) { delete instance; }

    static int getVornFlag(int flag) { return flag == 0 ? 3000 : 0; }

    static char const* getVornString(int id) {
        // Id 100 gives the first text and 102 the last; 103 passes this test and ends in the
        // default case with null.
        if (id >= 100 && id <= 102) return streamEventStrings[id - 100];
        switch (id) {
        case 0:
            return winstance::versionDemo;
        case 1:
        case 2:
        case 3:
            // Ids 1 to 3 map to strings 0 to 2, so id 2 returns strings[1]. The port keeps
            // ownership of the text.
            return wLibPort.strings[id - 1].get();
        case 4:
            return productNotice;
        case 5:
            return productHomePage;
        case 6: {
            MultBase* root = winstance::globalMultBase();
            return root ? root->name() : nullptr;
        }
        case 7:
            return productNoticeShort;
        default:
            return nullptr;
        }
    }

    static void processMessage(VornLibraryInstance* instance, EventData& event) {
        if (instance) instance->processMessage(event);
    }

    static ShapeObject* addTriangleDirect(VornLibraryInstance*, TriangleAddInfo const& info) {
        if (!info.group || !info.corners) return nullptr;
        ObjectHolder& group = *info.group;
        vec p[3], n[3];
        for (int i = 0; i < 3; i++) {
            // The corners are nine packed floats, so corner 2 is read from positions 6, 7 and 8.
            // Normals use the same layout.
            p[i] = vec(info.corners[3 * i], info.corners[3 * i + 1], info.corners[3 * i + 2]);
            if (info.normals)
                n[i] = vec(info.normals[3 * i], info.normals[3 * i + 1], info.normals[3 * i + 2]);
        }
        // Without both normals and a direction there is nothing to compare, and the host's corner
        // order is kept.
        if (info.normals && info.direction) {
            // The mean of the three normals stands for the side the triangle faces. With normals
            // (0, 0, 1) and direction (0, 0, -1) the dot product is about -1, so corners 1 and 2
            // trade places, and their normals with them to stay matched. A product of exactly 0
            // keeps the order, while the negated test also swaps on NaN.
            vec mean = (n[0] + n[1] + n[2]) * 0.33333334f;
            vec facing(info.direction[0], info.direction[1], info.direction[2]);
            // A triangle whose normals turn away from the wanted side is wound the other way.
            if (!(dot(mean, facing) >= 0.0f)) {
                std::swap(p[1], p[2]);
                std::swap(n[1], n[2]);
            }
        }
        // The group is opened for adding even when it was left open: its octree is rebuilt
        // before the next cast, and the compute engines' trees, built before this triangle
        // existed, are dropped.
        group.openForAdding(1);
        // The triangle kinds and the clip filter are chosen as for a mesh's triangles.
        OsBase maker;
        // The maker has to know the group before it allocates the shape and its filter.
        maker.group = &group;
        // Null is passed when the host gave no normals, because n was never filled in then.
        Shape* shape = maker.allocStaticTriangle(p, info.normals ? n : nullptr, info.number, info.flags);
        shape = maker.addShapeFilter(shape, 0, info.clip);
        // The group has already been opened by this point, so a failed allocation adds no triangle
        // but still leaves the group open.
        if (!shape) return nullptr;
        return group.addObject(shape, info.surface, info.blend, -1);
    }

    static int addPolyToMesh(PolyAddInfo const& info) {
        // A result of 0 means that nothing was added: no mesh, no indices, a count below 1 or a
        // failed allocation.
        if (!info.mesh || info.count < 1 || !info.indices) return 0;
        MeshDynamicPolygon* poly = info.mesh->allocDynPoly(info.count);
        if (!poly) return 0;
        // The indices are copied one by one, so the host may reuse its array once the call
        // returns.
        for (int i = 0; i < info.count; i++)
            poly->polygon.indices[i] = info.indices[i];
        poly->polygon.group = info.group;
        poly->polygon.tag = info.tag;
        return 1;
    }

    static void getSceneInfo(VornLibraryInstance* instance, SceneInfo* info) {
        if (!info) return;
        // The record is cleared first, so a missing instance or scene leaves zeros and not
        // whatever the host's memory held.
        std::memset(info, 0, sizeof *info);
        if (!instance || !instance->instance) return;
        info->threads = instance->instance->threadsCount();
        if (Scene* scene = instance->instance->scene()) {
            SceneStats stats{};
            scene->sh().stats(&stats);
            std::memcpy(info->stats, &stats, sizeof stats);
        }
    }

    static int setPlatformOption(char const* name, char const* value, void* data) {
        auto* threads = static_cast<EasyThreadsModule*>(winstance::mods.get(ModulesList::slotThreads));
        // Without the threads module the option is not applied and the result is 0.
        return threads ? threads->setPlatformOption(name, value, data) : 0;
    }
};

struct VornBitmapFunctions {
    static void getBitmapInfo(void* bitmap, _VornBitmapInfo* info) {
        if (!info) return;
        // A null bitmap is a valid question: it yields a null pixel pointer and zeros in the other
        // fields.
        auto* b = static_cast<Bitmap*>(bitmap);
        info->pixels = b ? b->pixels() : nullptr;
        info->width = b ? b->width() : 0;
        info->height = b ? b->height() : 0;
        info->format = b ? int32_t(b->pixelFormat()) : 0;
    }

    static int setBitmapSharedMemory(void* bitmap, void* memory, int width, int height) {
        if (!bitmap) return 0;
        // Null memory forces both sizes to 0, so the bitmap is never told of a size without pixels
        // behind it.
        if (!memory) width = height = 0;
        return static_cast<Bitmap*>(bitmap)->setExternalMemory(memory, width, height);
    }
};

struct RaytraceFunctions {
    static void* allocRaytraceBuffer(VornLibraryInstance* instance) {
        if (!instance || !instance->instance) return nullptr;
        // The host owns the task from here on and gives it back through freeRaytraceBuffer. The
        // task is built on the render instance, so it should be freed before that instance is
        // released.
        RaytraceTask* task = new RaytraceTask(*instance->instance, 0);
        task->setupKernels();
        return task;
    }

    // The cast back to RaytraceTask is needed for its destructor to run; deleting null does
    // nothing.
    static void freeRaytraceBuffer(void* task) { delete static_cast<RaytraceTask*>(task); }

    static int setRaytraceBufferSize(void* task, size_t const* sizes) {
        // sizes is handed on unchecked beyond null, and the result is reduced to 1 for success and
        // 0 for failure.
        if (!task || !sizes) return 0;
        return static_cast<RaytraceTask*>(task)->allocBuffers(sizes) ? 1 : 0;
    }

    static void getDimensions(void* task, RaytraceBufferDimensions* out) {
        if (!out) return;
        // Clearing comes before the task check, so a null task reports zero buckets in every
        // dimension.
        std::memset(out, 0, sizeof *out);
        if (!task) return;
        auto* t = static_cast<RaytraceTask*>(task);
        for (int a = 0; a < 3; a++) {
            out->bucketSize[a] = t->bucketSize[a];
            out->buckets[a] = t->buckets[a];
            out->total[a] = t->total[a];
        }
    }

    static void* getRaytraceBucket(void* task, size_t index, int kind) {
        auto* t = static_cast<RaytraceTask*>(task);
        // The index runs from 0 to bucketCount() - 1; with 4 buckets, index 4 already gives null.
        if (!t || index >= t->bucketCount()) return nullptr;
        // Kind 0 is the input, and its data pointer is tested before the offset is added: null
        // plus an offset would look like a usable address to the host. Kind 1 is the output and
        // has no offset.
        if (kind == 0) return t->input(index).data ? t->input(index).data + 24 : nullptr;
        if (kind == 1) return t->output(index).data;
        return nullptr;
    }

    static int raytrace(void* task, size_t const* range) {
        if (!task) return 0;
        RaytraceTask& t = *static_cast<RaytraceTask*>(task);
        // Triangles the host added since the task was set up wait in groups open for adding:
        // every engine of the task then casts against the scene as it is now.
        bool changed = false;
        // The search stops at the first open group, since a single one is enough to require the
        // refresh. addTriangleDirect is what leaves groups open through this port.
        for (SceneHolder::GroupElement* e = t.sc().sh().firstGroup(); e && !changed; e = e->next)
            changed = e->group && e->group->isOpen();
        // A failed refresh returns before execute, so no rays are cast with kernels that lack the
        // new triangles.
        if (changed && !t.refreshKernels(true)) return 0;
        return t.execute(range) ? 1 : 0;
    }
};

struct VornParserFunctions {
    static void* getObjectByName(VornScriptParser* p, char const* name, _vornSymbolObject** symbol,
                                 _VornHandleType kind, char const* groupName) {
        if (!p) return nullptr;
        // The wait comes before any lookup, so names are not searched while an asynchronous parse
        // may still be defining them.
        p->parseAsyncWait();
        // For groups, a null name means the parser's default holder.
        if (kind == handleObjectGroup) return name ? p->sc().sh().get_oh(name) : p->defaultHolder();
        ScriptSymbol* found = nullptr;
        void* result = nullptr;
        switch (kind) {
        case handleSurface:
        case handleBlend:
        case handleTexture: {
            // A null or empty group name also selects the default holder. The name is then looked
            // up in that one group only, not among the global symbols.
            ObjectHolder* group =
                groupName && *groupName ? p->sc().sh().get_oh(groupName) : p->defaultHolder();
            found = group && name ? group->findSymbol(name) : nullptr;
            if (!found || !found->core) break;
            // The symbol was found in the chosen group, yet its value is fetched with the parser's
            // current holder as context; the two can differ.
            ObjectHolder* current = p->currentHolder();
            if (kind == handleSurface) {
                Surface* s = nullptr;
                // The overload of get is picked by the pointer's type, so a symbol that cannot
                // supply a surface leaves the result null.
                if (found->core->get(s, current)) result = s;
            } else if (kind == handleBlend) {
                Blend* b = nullptr;
                if (found->core->get(b, current)) result = b;
            } else {
                Texture* t = nullptr;
                if (found->core->get(t, current)) result = t;
            }
            break;
        }
        case handleShaderSurface:
        case handleVertexMap:
        case handleBitmap:
        case handleMesh:
        case handleValue: {
            // These kinds are global: groupName plays no part in the search.
            found = globalSymbol(*p, name);
            if (!found || !found->core) break;
            ScriptSymbolCore& core = *found->core;
            if (kind == handleShaderSurface) {
                typepointer<MSurface> s;
                if (core.get(s)) result = s.get();
            } else if (kind == handleVertexMap) {
                VmapLink link;
                // The host receives what isNDimMap returns and not the VertexMap itself, so a map
                // for which that is null counts as having no object.
                if (core.get(link))
                    if (VertexMap* map = link.get()) result = map->isNDimMap();
            } else if (kind == handleBitmap) {
                SharedLinkAuto<Bitmap> link;
                if (core.get(link)) result = link.get();
            } else if (kind == handleMesh) {
                typepointer<MeshExt> m;
                if (core.get(m)) result = m.get();
            } else {
                // A plain value is handed out as its data object, the pointer that getValue and
                // setValue expect.
                result = core.data();
            }
            break;
        }
        case handleValueOrGroupValue: {
            found = globalSymbol(*p, name);
            // Global symbols win over those of the current group, so a group symbol of the same
            // name is reached only when no global one exists.
            if (!found && name)
                if (ObjectHolder* current = p->currentHolder()) found = current->findSymbol(name);
            if (found && found->core) result = found->core->data();
            break;
        }
        default:
            break;
        }
        // The symbol is reported even when the result is null, so a host can tell an unknown name
        // from a symbol of another kind.
        if (symbol) *symbol = found;
        return result;
    }

    static int parseScript(VornScriptParser* p, char const* text, char const* name, int mode) {
        // A null parser or text gives 1 without parsing anything; otherwise the result of
        // parseScene is passed on.
        if (!p || !text) return 1;
        return p->parseScene(text, name, mode);
    }

    static void showError(VornScriptParser* p, char const* text, char const* name) {
        if (p) p->showError(text, name, 0);
    }

    static int parseAsync(VornScriptParser* p, int code, size_t value) {
        return p ? p->parseAsync(code, value) : 0;
    }

    static void getValue(VornScriptParser* p, void* value, VornParserExchangeBuffer* buffer) {
        if (!p || !value || !buffer) return;
        p->parseAsyncWait();
        auto* v = static_cast<datatype*>(value);
        // Type 0 asks for the value's own type, which is written back for the host to read. A
        // nonzero type is a request to read the value as that type.
        if (buffer->type == 0) buffer->type = exchangeType(*v);
        VornParserExchangeBuffer::Value& area = buffer->value;
        switch (buffer->type) {
        case 1: {
            char const* text = nullptr;
            v->get(text);
            // The host gets a pointer and no copy, so it must take what it needs before the value
            // changes. When get fails to set the text, the pointer is null.
            area.text = text;
            break;
        }
        case 2:
            v->get(area.number);
            break;
        case 3: {
            Vector out;
            // Reading into a local first means that a value that cannot be read as a vector leaves
            // the host's area untouched.
            if (v->get(out)) area.vector = out;
            break;
        }
        case 4: {
            Axes out;
            if (v->get(out)) area.axes = out;
            break;
        }
        case 5: {
            CoordSys out;
            if (v->get(out)) {
                // Position and axes are stored separately, and only after get has succeeded, so
                // the host never sees half a coordinate system.
                std::memcpy(area.coordSys.position, out.position, sizeof out.position);
                area.coordSys.axes = out.axes;
            }
            break;
        }
        case 6: {
            t_string text;
            Parser* parser = p->getParser();
            // A null buffer with capacity 0 tells the host that no text form exists, as opposed to
            // a buffer that was too small.
            if (!parser || !v->get(*parser, text)) {
                area.textForm.buffer = nullptr;
                area.textForm.capacity = 0;
                break;
            }
            size_t length = text.length();
            // The closing zero needs room too. A text of 5 characters fits a capacity of 6 but not
            // of 5; in the second case the buffer comes back null with capacity 6, so the host can
            // allocate that much and ask again.
            if (area.textForm.buffer && length < area.textForm.capacity)
                std::memcpy(area.textForm.buffer, text.c_str(), length + 1);
            else
                area.textForm.buffer = nullptr;
            area.textForm.capacity = length + 1;
            break;
        }
        default:
            break;
        }
    }

    static void setValue(VornScriptParser* p, void* value, VornParserExchangeBuffer const* buffer) {
        if (!p || !value || !buffer) return;
        p->parseAsyncWait();
        auto* v = static_cast<datatype*>(value);
        // A value of another kind is left alone: its storage is not what the buffer describes.
        if (exchangeType(*v) != buffer->type) return;
        VornParserExchangeBuffer::Value const& area = buffer->value;
        switch (buffer->type) {
        case 1:
            static_cast<DtString*>(v)->assign(area.text);
            break;
        case 2:
            static_cast<DtData<double>*>(v)->value = area.number;
            break;
        case 3: {
            Vector& target = static_cast<DtData<Vector>*>(v)->value;
            Vector source(area.vector);
            // Only the valid components are copied. With a count of 2, len becomes 2, v[0] and
            // v[1] are replaced and v[2] keeps its old content.
            int count = source.validCount();
            target.len = count;
            for (int i = 0; i < count; i++)
                target.v[i] = source.v[i];
            break;
        }
        case 4:
            static_cast<DtData<Axes>*>(v)->value = Axes(area.axes);
            break;
        default:
            break;
        }
    }

    static long parseExpression(VornScriptParser* p, char const* text, VornParserExchangeBuffer* buffer) {
        if (!p || !text) return 0;
        p->parseAsyncWait();
        Parser* parser = p->getParser();
        if (!parser) return 0;
        char const* cursor = text;
        // parseDt moves the cursor past what it read, so the return value is the number of
        // characters consumed: a cursor 5 characters into the text gives 5.
        datatype* value = parser->parseDt(&cursor, true);
        // getValue ignores a null value or buffer, so a host may pass no buffer just to learn the
        // length. A failed parse leaves the buffer as it was.
        getValue(p, value, buffer);
        // The value stays on the parser's stack until its next evaluation empties it: a text
        // handed to the host points into it.
        return long(cursor - text);
    }
};

} // namespace Vorn

// ---------------------------------------------------------------------------

VornLibraryPort wLibPort;

namespace {

// Fills the port when the library loads and frees its strings at process exit.
struct PortSetup {
    // wLibPort is defined earlier in this same source file, so the language constructs it before
    // portSetup and destroys it after. Both this constructor and the destructor can therefore rely
    // on a live port. Code that runs during static initialisation elsewhere may still find the
    // pointers unset.
    PortSetup() {
        using namespace Vorn;
        VornLibraryPort& port = wLibPort;
        port.release = &CoreFunctions::release;
        port.createInstance = &CoreFunctions::createInstance;
        port.releaseInstance = &CoreFunctions::releaseInstance;
        port.getVornFlag = &CoreFunctions::getVornFlag;
        port.getVornString = &CoreFunctions::getVornString;
        port.processMessage = &CoreFunctions::processMessage;
        port.addTriangleDirect = &CoreFunctions::addTriangleDirect;
        port.addPolyToMesh = &CoreFunctions::addPolyToMesh;
        port.getSceneInfo = &CoreFunctions::getSceneInfo;
        port.setPlatformOption = &CoreFunctions::setPlatformOption;
        // The threading table is a part of the port with its own filler, so a new threading
        // function is added in MTFunctionsVtable::init and not here.
        port.mt.init();
        port.getBitmapInfo = &VornBitmapFunctions::getBitmapInfo;
        port.setBitmapSharedMemory = &VornBitmapFunctions::setBitmapSharedMemory;
        port.allocRaytraceBuffer = &RaytraceFunctions::allocRaytraceBuffer;
        port.freeRaytraceBuffer = &RaytraceFunctions::freeRaytraceBuffer;
        port.setRaytraceBufferSize = &RaytraceFunctions::setRaytraceBufferSize;
        port.getDimensions = &RaytraceFunctions::getDimensions;
        port.getRaytraceBucket = &RaytraceFunctions::getRaytraceBucket;
        port.raytrace = &RaytraceFunctions::raytrace;
        port.getObjectByName = &VornParserFunctions::getObjectByName;
        port.parseScript = &VornParserFunctions::parseScript;
        port.showError = &VornParserFunctions::showError;
        port.parseAsync = &VornParserFunctions::parseAsync;
        port.getValue = &VornParserFunctions::getValue;
        port.setValue = &VornParserFunctions::setValue;
        port.parseExpression = &VornParserFunctions::parseExpression;
        releasePortStrings();
        port.instanceCount = 0;
    }
    // This covers a host that exits without calling release(); after a release() the strings are
    // simply freed a second time. The platform and the registry are not shut down here.
    ~PortSetup() { releasePortStrings(); }
} portSetup;

} // namespace
