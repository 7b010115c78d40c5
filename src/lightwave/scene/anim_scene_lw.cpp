// The LightWave scene of a render instance: its item tables, global handlers and the reading of
// LightWave scene files and command lines into the animated scene.
#include "lightwave/anim_scene_lw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/file_path_holder.h"
#include "core/terminate_request.h"
#include "instance/embedded_scripts.h"
#include "instance/winstance.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/os_lwo2.h"
#include "lightwave/object/surface_ext.h"
#include "lightwave/scene/lw_camera.h"
#include "lightwave/scene/lw_globals.h"
#include "lightwave/scene/lw_light.h"
#include "lightwave/scene/lwsc_loader.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "render/animated_scene_calls.h"
#include "render/scene.h"
#include "script/shader_node.h"
#include "shading/shader_compile_context.h"

AnimSceneLW::AnimSceneLW(winstance& owner) : w(owner) {
    framesPerSecond = 50.0f;
    defaultFlags();
    // The scene's mesh settings carry the LightWave values too.
    {
        wsettings defaults;
        OsMeshConfig* own = new oslwo_config(defaults);
        own->increaseUseCount();
        if (meshConfig) meshConfig->decreaseUseCount();
        meshConfig = own;
    }
    extHolder = new SurfaceExtHolder(nullptr);
    globalItems[globalAmbient] = new AnimLwAmbient(this);
    globalItems[globalBackdrop] = new AnimLwBackdrop(this);
    globalItems[globalEnvironment] = new AnimLwEnvironment(this);
    for (AnimObject* item : globalItems) {
        item->scene = nullptr;
        item->addUse();
    }
}

oslwo_config* AnimSceneLW::osLwoConfig() const {
    return static_cast<oslwo_config*>(meshConfig);
}

AnimSceneLW::~AnimSceneLW() {
    // The render scene may already be gone (the instance deletes it first on some paths): the
    // items let go of their groups without touching the scene store.
    free();
    for (AnimObject* item : globalItems)
        item->dropUse();
    delete extHolder;
}

void AnimSceneLW::setLwGlobalObjectHandlers(int mask) {
    for (int i = 0; i < globalItemCount; ++i) {
        AnimObject* item = globalItems[i];
        if (mask & (1 << i))
            add(item);
        else
            item->removeObjectFromAnimScene();
    }
}

void AnimSceneLW::globalsNeedsUpdate() {
    for (AnimObject* item : globalItems) {
        item->setDirtyFlagGeometry(true);
        item->setDirtyFlagSurfaces(true);
    }
}

Scene* AnimSceneLW::renderScene() {
    return w.scene();
}

namespace {
bool blank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
} // namespace

void AnimSceneLW::defaults() {
    removeAndFree();
    defaultFlags();
    name.free();
}

int AnimSceneLW::add(AnimObject* item) {
    const int added = AnimSceneRoot::add(item);
    if (added) {
        dropFindTables();
        if (AnimLwItem* lw = AnimLwItem::from(item)) currentItem = lw;
    }
    return added;
}

void AnimSceneLW::subObject(AnimObject* item) {
    dropFindTables();
    if (item && AnimLwItem::from(item) == currentItem) currentItem = nullptr;
    if (item && AnimLwItem::from(item) == activeCamera) activeCamera = nullptr;
    AnimSceneRoot::subObject(item);
}

void AnimSceneLW::dropFindTables() {
    for (auto& t : tables) {
        t.clear();
        t.shrink_to_fit();
    }
    tablesBuilt = false;
}

void AnimSceneLW::buildFindTables() {
    if (tablesBuilt) return;
    // Sized by the largest index of each kind; ids come from files, so an index far beyond the
    // item count keeps its item out of the table rather than making the table that large.
    const uint64_t limit = itemCount() * 2 + 1024;
    for (int pass = 0; pass < 2; ++pass)
        for (AnimSceneNode* node = firstItem(); node; node = node->next) {
            AnimLwItem* item = AnimLwItem::from(node->item);
            if (!item || item->kind() < AnimLwItem::kindObject || item->kind() > AnimLwItem::kindBone)
                continue;
            std::vector<FindEntry>& t = tables[item->kind() - 1];
            const uint64_t index = item->getId() & 0x0fffffffu;
            if (index >= limit) continue;
            if (pass == 0 && index >= t.size()) t.resize(index + 1, FindEntry{nullptr, nullptr});
            if (pass == 1) t[index].item = item;
        }
    tablesBuilt = true;
}

LightInfo* AnimSceneLW::getLightInfoByIndex(uint64_t index) const {
    return index < tables[1].size() ? tables[1][index].light : nullptr;
}

void AnimSceneLW::setLightInstance(uint64_t index, LightInfo* light) {
    if (index < tables[1].size()) tables[1][index].light = light;
}

AnimLwItem* AnimSceneLW::setActiveCameraId(uint32_t hostId) {
    AnimLwItem* item = find_object(hostId);
    AnimLwItem* camera = item ? item->is_ae_camera() : nullptr;
    if (camera) activeCamera = camera;
    return camera;
}

int AnimSceneLW::reload(bool force) {
    if (!force && !(options & optionReloadPending)) return 1;
    if (!name.isEmpty()) {
        // Loading replaces the remembered path.
        const std::string path(name.c_str());
        if (!loadLwsc(path.c_str(), options & optionScripts)) return 0;
    }
    options &= ~(optionReloadPending | optionItemRefreshPending);
    return 1;
}

void AnimSceneLW::resetGlobals() {
    if (ambient.color) ambient.color->dropUse();
    ambient = Ambient();
    backdrop = Backdrop();
    lightInputTone.release();
    textureInputTone.release();
    extHolder->free();
    // A fresh scene starts with its scene-wide items switched on.
    for (AnimObject* item : globalItems)
        if (!(item->flags & AnimObject::flagActive)) item->setActiveItem(true);
}

void AnimSceneLW::unmapLightColour(rgb& colour) const {
    MShaderNode* node = lightInputTone.get();
    if (!node || node->isLinearToneMapper() || !meshConfig) return;
    MShaderCompileContextWithHolder ctx(*meshConfig, 0);
    if (ToneMapper* mapper = ctx.compileToneMapper(node)) mapper->unmap(&colour);
}

SurfaceExtLinkable* AnimSceneLW::findSurfaceExt(AnimLwItem const& item, int kind) const {
    LwPlugin* port = w.lwport();
    if (port && port->extHolder)
        return port->extHolder->find(item.getId(), static_cast<SurfaceExtLinkable::Type>(kind));
    return extHolder->find(item.extKey, static_cast<SurfaceExtLinkable::Type>(kind));
}

void AnimSceneLW::free() {
    dropFindTables();
    currentItem = nullptr;
    activeCamera = nullptr;
    AnimSceneRoot::free();
    objectCount = lightCount = cameraCount = boneCount = 0;
    clips.free();
    frameServer.ranges.clear();
    resetGlobals();
}

AnimLwItem* AnimSceneLW::addLwItem(uint32_t hostId, int nullFlag) {
    AnimLwItem* item = nullptr;
    switch (static_cast<int32_t>(hostId) >> 28) {
    case AnimLwItem::kindObject:
        if (nullFlag & 1)
            item = new AnimNullLw(this);
        else
            item = new AnimMeshLw(this);
        break;
    case AnimLwItem::kindLight:
        item = new AnimLwLight(this);
        break;
    case AnimLwItem::kindCamera:
        item = new ae_camera(this);
        item->flags |= AnimObject::flagDirtyGeometry;
        break;
    case AnimLwItem::kindBone:
        item = new AnimBoneLw(this);
        break;
    default:
        return nullptr;
    }
    item->setId(hostId);
    if (!add(item)) {
        delete item;
        return nullptr;
    }
    return item;
}

AnimLwItem* AnimSceneLW::find_object(uint32_t hostId) {
    if (tablesBuilt) {
        const int kind = static_cast<int32_t>(hostId) >> 28;
        const uint64_t index = hostId & 0x0fffffffu;
        if (kind < AnimLwItem::kindObject || kind > AnimLwItem::kindBone) return nullptr;
        std::vector<FindEntry> const& t = tables[kind - 1];
        return index < t.size() ? t[index].item : nullptr;
    }
    char text[16];
    std::snprintf(text, sizeof text, "lw:%X", hostId);
    return AnimLwItem::from(findObject(text));
}

AnimLwItem* AnimSceneLW::find_instance(const char* name, bool meshes, bool instancedNulls) {
    std::string wanted(name ? name : "");
    if (!wanted.empty() && wanted.back() == ')') {
        const size_t open = wanted.rfind('(');
        if (open != std::string::npos) {
            size_t cut = open;
            while (cut > 0 && (wanted[cut - 1] == ' ' || wanted[cut - 1] == '\t'))
                --cut;
            if (cut > 0) wanted.resize(cut);
        }
    }
    std::replace(wanted.begin(), wanted.end(), '|', ':');
    for (AnimSceneNode* node = firstItem(); node; node = node->next) {
        AnimLwItem* item = AnimLwItem::from(node->item);
        if (!item) continue;
        AnimLwItem* null = item->is_ae_null();
        const bool candidate = (meshes && item->is_ae_mesh()) ||
                               (instancedNulls && null && static_cast<AnimNullLw*>(null)->instanceOf);
        if (!candidate) continue;
        const char* shown = item->displayName();
        const size_t n = wanted.size();
        if (std::strncmp(shown, wanted.c_str(), n) == 0 && (shown[n] == 0 || blank(shown[n]))) return item;
    }
    return nullptr;
}

void AnimSceneLW::updateInstances() {
    // How each mesh was shown before: its geometry moves between its own and its "i:" group, and
    // the object set's instance byte changes, when that changes.
    std::vector<std::pair<uint64_t, int32_t>> before;
    for (AnimSceneNode* node = firstItem(); node; node = node->next)
        if (AnimLwItem* item = AnimLwItem::from(node->item)) {
            if (AnimLwItem* mesh = item->is_ae_mesh()) {
                AnimMeshLw* m = static_cast<AnimMeshLw*>(mesh);
                before.emplace_back(m->instanceCount, m->instanceFlags);
                m->instanceCount = 0;
                m->instanceFlags = 0;
            }
            // Found again below: a mesh taken out since must not stay pointed at.
            if (AnimLwItem* null = item->is_ae_null()) static_cast<AnimNullLw*>(null)->instanceOf = nullptr;
        }
    for (AnimSceneNode* node = firstItem(); node; node = node->next) {
        AnimLwItem* item = AnimLwItem::from(node->item);
        AnimNullLw* null = item ? static_cast<AnimNullLw*>(item->is_ae_null()) : nullptr;
        if (!null) continue;
        AnimLwItem* ownMesh = item->is_ae_mesh();
        if (!ownMesh) {
            AnimLwItem* found = find_instance(null->displayName(), true, true);
            if (AnimLwItem* mesh = found ? found->is_ae_mesh() : nullptr) {
                null->instanceOf = static_cast<AnimMeshLw*>(mesh);
                null->instanceOf->addInstanceCount(1);
                continue;
            }
        }
        AnimNullLw::InstanceTemplateData const& t = null->instanceTemplate;
        if (t.templateItemId != 0)
            if (AnimLwItem* target = find_object(t.templateItemId))
                if (AnimLwItem* mesh = target->is_ae_mesh()) {
                    static_cast<AnimMeshLw*>(mesh)->addInstanceCount(1);
                    static_cast<AnimMeshLw*>(mesh)->instanceFlags |= t.templateFlags;
                }
        AnimMeshLw* self = static_cast<AnimMeshLw*>(ownMesh);
        if (self && (((selfInstanceMask & 1) && self->dissolve) || ((selfInstanceMask & 2) && self->clipMap)))
            self->makeSelfInstanced();
    }
    auto shown = [](uint64_t count, int32_t flags) {
        return std::make_pair(count == 0 ? 0 : count == 1 ? 1 : 2, flags);
    };
    size_t k = 0;
    for (AnimSceneNode* node = firstItem(); node; node = node->next)
        if (AnimLwItem* item = AnimLwItem::from(node->item))
            if (AnimLwItem* mesh = item->is_ae_mesh()) {
                AnimMeshLw* m = static_cast<AnimMeshLw*>(mesh);
                const auto& was = before[k++];
                if (shown(was.first, was.second) != shown(m->instanceCount, m->instanceFlags))
                    m->setDirtyFlagGeometry(true);
            }
}

int AnimSceneLW::update(Scene& renderScene, bool quiet) {
    if (!reload(false)) return 0;
    // LightWave object settings changed by script: every object is converted again.
    if (oslwo_config* config = osLwoConfig(); config && config->changed) {
        flags |= allGeometryDirty | allSurfacesDirty;
        config->changed = 0;
    }
    buildFindTables();
    updateInstances();
    // The clips' images (projected by spot lights) at the scene's time.
    SceneFileOpens sceneFiles; // the scene's own images
    if (const char* failed = clips.loadClipBitmaps(&renderScene.bitmaps(), time, true, nullptr)) {
        // A read that stopped at the request to terminate (a clip that is a pipe) says nothing
        // of the clip: the script ends with the interruption's line.
        if (!terminate_request::pending())
            w.out() << "!!! Unable to load :" << shownText(failed) << pgtsEndLine;
        return 0;
    }
    clips.createCache();
    if (!AnimSceneRoot::update(renderScene, quiet)) return 0;
    // Meshes whose instance template came later in the walk are added again, now that it is there.
    bool again = false;
    for (AnimSceneNode* n = firstItem(); n; n = n->next) {
        AnimLwItem* item = AnimLwItem::from(n->item);
        AnimLwItem* mesh = item ? item->is_ae_mesh() : nullptr;
        if (mesh && static_cast<AnimMeshLw*>(mesh)->templateMissed) {
            static_cast<AnimMeshLw*>(mesh)->templateMissed = false;
            mesh->setDirtyFlagGeometry(true);
            again = true;
        }
    }
    if (again && !AnimSceneRoot::update(renderScene, true)) return 0;
    // The exposure span, from the scene file or from the scene commands a script ran to turn
    // motion blur on; a script that animates its own items otherwise keeps the span it set.
    if (!name.isEmpty() || (options & optionMotionBlur))
        renderScene.setMotionBlur((options & optionMotionBlur) ? (1.0f / framesPerSecond) * blurLength
                                                               : 0.0f);
    return 1;
}

AnimLwItem* AnimSceneLW::find_type_index(int n, int kind) {
    if (n < 0 || kind < 0 || kind > 3) return nullptr;
    if (tablesBuilt) return static_cast<uint64_t>(n) < tables[kind].size() ? tables[kind][n].item : nullptr;
    for (AnimSceneNode* node = firstItem(); node; node = node->next) {
        AnimLwItem* item = AnimLwItem::from(node->item);
        if (item && item->kind() == kind + 1 && n-- == 0) return item;
    }
    return nullptr;
}

void AnimSceneLW::setLimitedRegionType(int type) {
    options = type != 0 ? (options | optionLimitedRegion) : (options & ~optionLimitedRegion);
    options = type == 2 ? (options | optionRegionNoBorders) : (options & ~optionRegionNoBorders);
}

int AnimSceneLW::loadLwsc(const char* path, int flags) {
    loadEndedInChunk = false;
    // A scene file carries scripts: a scene folder of an earlier load does not stand in for it.
    t_string opened;
    // The folder first, the file below it: its chunks read below the folder this file's bytes
    // come from, whatever is renamed or linked in place of the name while it is read.
    std::shared_ptr<cextFolderFence> folder;
    cext_object* stream = w.fopenScript(path, opened, folder);
    if (!stream) {
        w.sayScriptCannotOpen(path, "the scene file ");
        return 0;
    }
    stream->addUse();
    // Read whole, but no more than a scene file can sensibly be.
    std::string text;
    char buffer[65536];
    bool tooLarge = false, stopped = false;
    for (;;) {
        // A device or an endless stream stops at a terminate request, as at the bound.
        if (terminate_request::pending()) {
            stopped = true;
            break;
        }
        const uint64_t n = ::fread(buffer, 1, sizeof buffer, static_cast<cext_stream*>(stream));
        if (n == 0) break;
        if (text.size() + n > maxSceneFileSize) {
            tooLarge = true;
            break;
        }
        text.append(buffer, n);
    }
    stream->releaseUse();
    if (stopped) {
        w.out() << "!!! Reading of scene file '" << (path ? path : "") << "' interrupted" << pgtsEndLine;
        return 0;
    }
    if (tooLarge) {
        w.out() << "!!! Scene file '" << (path ? path : "") << "' is larger than 256 MB" << pgtsEndLine;
        return 0;
    }
    if (text.empty()) {
        w.out() << "!!! The scene file '" << (path ? path : "") << "' is empty" << pgtsEndLine;
        return 0;
    }
    openedFile = opened;
    openedFolder = std::move(folder);
    const int result = parseLwsc(text.c_str(), path, flags);
    openedFile.free();
    openedFolder.reset();
    return result;
}

namespace {
// The version number after a scene file's "LWSC" header, as far as one is written: -1 when no
// digit follows (the number is kept below 10^9: a longer one is no version either way).
int64_t headerVersion(const char* text) {
    const char* v = text + 4;
    while (*v == ' ' || *v == '\t' || *v == '\r' || *v == '\n')
        ++v;
    if (*v < '0' || *v > '9') return -1;
    int64_t n = 0;
    for (; *v >= '0' && *v <= '9' && n < 1000000000; ++v)
        n = n * 10 + (*v - '0');
    return n;
}
} // namespace

AnimSceneLW::NotSetUp AnimSceneLW::itemsNotSetUp() {
    NotSetUp left;
    // An unmoved place: only what an update adds wherever the items stand counts.
    AnimAddData record;
    record.scene = renderScene();
    record.animScene = this;
    for (AnimSceneNode* node = firstItem(); node; node = node->next) {
        AnimLwItem* item = AnimLwItem::from(node->item);
        if (!item || !item->updateNeedsAdd(record)) continue;
        if (item->is_ae_mesh())
            ++left.meshes;
        else if (item->is_ae_light())
            ++left.lights;
        else if (item->is_ae_camera())
            left.camera = item;
    }
    return left;
}

void AnimSceneLW::sayLeftOutOfRender(PGTextStream& out) {
    const NotSetUp left = itemsNotSetUp();
    if (!left.any()) return;
    std::vector<std::string> parts;
    if (left.meshes > 0)
        parts.push_back(std::to_string(left.meshes) + (left.meshes == 1 ? " mesh" : " meshes"));
    if (left.lights > 0)
        parts.push_back(std::to_string(left.lights) + (left.lights == 1 ? " light" : " lights"));
    if (left.camera) {
        const char* shown = left.camera->displayName();
        parts.push_back(std::string("the camera '") + (*shown ? shown : left.camera->name.c_str()) + "'");
    }
    std::string listed;
    for (size_t i = 0; i < parts.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    const bool one = parts.size() == 1 && left.meshes <= 1 && left.lights <= 1;
    out << "**! This render leaves out items of the LightWave scene";
    if (!name.isEmpty()) out << " '" << shownText(name.c_str()) << "'";
    out << " that no frame set-up has put into the scene yet: " << shownText(listed.c_str())
        << " (anim setupFrame <frame>; puts " << (one ? "it" : "them")
        << " in before a render; anim renderFrame <frame>; sets the frame up and renders it)" << pgtsEndLine;
}

void AnimSceneLW::sayRefusedVersion() {
    if (!versionRefused) return;
    w.out() << "!!! The scene file '" << shownText(refusedVersionFile.c_str()) << "' ";
    if (refusedVersion < 0)
        w.out() << "gives no version number";
    else
        w.out() << "is of version " << static_cast<double>(refusedVersion);
    w.out() << "; the versions that load are 3 to 5" << pgtsEndLine;
}

int AnimSceneLW::parseLwsc(const char* text, const char* path, int flags) {
    versionRefused = false;
    removeAndFree();
    currentItem = nullptr;
    activeCamera = nullptr;
    name.clone(path);
    setLwGlobalObjectHandlers(-1);
    if (!text) text = "";
    if (flags & 1) return parseLwscWithEmbededScript(text, path);
    LWSceneLoader loader(this, &w.out(), (w.debugFlags & debugImporting) != 0);
    const int result = loader.parseLwsc(text);
    if (result == -3) {
        versionRefused = true;
        refusedVersion = headerVersion(text);
        refusedVersionFile.clone(path ? path : "");
    }
    return result;
}

namespace {
const char* const openMarker = "// Vorn3ScriptLWSInlined";
const char* const closeMarker = "// Vorn3ScriptLWSEnd";

// The next line of the text that begins (after blanks) with the marker: the position just after
// the marker, else null. The line's start is returned through lineStart.
const char* findMarker(const char* p, const char* marker, const char** lineStart) {
    const size_t n = std::strlen(marker);
    while (*p) {
        while (blank(*p))
            ++p;
        if (std::strncmp(p, marker, n) == 0) {
            if (lineStart) *lineStart = p;
            return p + n;
        }
        while (*p && *p != '\n' && *p != '\r')
            ++p;
    }
    return nullptr;
}
} // namespace

void AnimSceneLW::parseVornLwPlugin(const char* text, ScriptMap* map) {
    const char* p = text;
    while (p && *p) {
        const char* q = findMarker(p, openMarker, nullptr);
        if (!q) return;
        while (blank(*q))
            ++q;
        if (*q < '0' && *q != '-') return;
        const char* digits = q;
        bool negative = false;
        if (*digits == '-') negative = true, ++digits;
        if (*digits < '0' || *digits > '9') return;
        int64_t order = 0;
        while (*digits >= '0' && *digits <= '9') {
            if (order < 0x7fffffff) order = order * 10 + (*digits - '0');
            ++digits;
        }
        if (order > 0x7fffffff) order = 0x7fffffff;
        q = digits;
        while (*q && *q != '\n' && *q != '\r')
            ++q;
        while (blank(*q))
            ++q;
        if (!*q) return;
        const char* start = q;
        const char* closing = nullptr;
        const char* after = findMarker(start, closeMarker, &closing);
        if (!after) return;
        if (closing > start) {
            map->entries.push_back({start, static_cast<int64_t>(closing - start),
                                    static_cast<int32_t>(negative ? -order : order)});
            ++map->count;
        }
        p = after;
    }
}

namespace {
// The scene file's folder and its parent, searched after the user's own directories: for every
// file while the file loads (its chunks load the files beside it), for data reads afterwards (the
// scene's objects and images and the user's own data are found there, scripts are not).
void addSceneFolders(FilePathHolder* paths, const char* path, bool sceneOnly) {
    // With the restriction lifted the scene's folders serve every later open, after the user's own.
    const bool unrestricted = EmbeddedScriptGuard::unrestricted();
    if (!paths || !path) return;
    std::string folder(path);
    size_t cut = folder.find_last_of("/\\");
    if (cut == std::string::npos) return;
    folder.resize(cut + 1);
    auto add = [&](const char* text) { paths->addSceneFolder(text, sceneOnly && !unrestricted); };
    add(folder.c_str());
    folder.resize(cut);
    cut = folder.find_last_of("/\\");
    if (cut == std::string::npos) return;
    folder.resize(cut + 1);
    add(folder.c_str());
}
} // namespace

void AnimSceneLW::addLwscPath(const char* path) {
    addSceneFolders(w.paths(), path, false);
}

namespace {
// Runs one chunk as a script named path + kind + order; true when it succeeded.
bool runChunk(winstance& w, AnimSceneLW::ScriptMap::ScriptMapEntry const& e, const char* path,
              const char* kind) {
    t_string text;
    text.cloneLimited(e.text, e.text + e.length);
    t_string chunkName(path ? path : "");
    chunkName += kind;
    char number[16];
    std::snprintf(number, sizeof number, "%d", e.order);
    chunkName += number;
    int result;
    {
        EmbeddedScriptGuard guard(w);
        result = w.parseScene(text.c_str(), chunkName.c_str());
        // What passed the chunks' memory budget failed, said there when the statement knew it; a
        // statement that failed otherwise or went on without it (a picture that did not load) is
        // said here, and the load ends either way: the scene asked for more than it may take.
        if (MemoryBudget* budget = EmbeddedScriptGuard::budget()) {
            if (budget->tell())
                w.out() << "!!! " << EmbeddedScriptGuard::budgetPassed("What it made", *budget).c_str()
                        << pgtsEndLine;
            if (budget->passed() && (result == 0 || result == 2)) result = 1;
        }
    }
    // "stop" ends the chunk early, as a script file's "stop" ends its run without an error: what
    // the chunk built stays, and the load goes on.
    if (result == 2) result = 0;
    // The failed load would read as a mere I/O error of the user's statement: the chunk that ends
    // it is named, with how it ended (a failed one reported its error above).
    const char* ending = result == 3 ? "was interrupted" : result != 0 ? "failed" : nullptr;
    if (ending)
        w.out() << "!!! The script '" << chunkName.c_str() << "' of the scene file " << ending
                << "; the scene is not loaded" << pgtsEndLine;
    return result == 0;
}
} // namespace

int AnimSceneLW::parseLwscWithEmbededScript(const char* text, const char* path) {
    const char* v = text + 4;
    const bool isLwsc = std::strncmp(text, "LWSC", 4) == 0;
    int version = 0;
    if (isLwsc) {
        while (blank(*v))
            ++v;
        if (*v >= '0' && *v <= '9') version = *v - '0', ++v;
        if (*v >= '0' && *v <= '9') version = 0; // more than one digit: no version we read
    }
    // With its scripts a file of a version we do not read is called no scene file, as one without
    // the header is; the line after it says which version it is and which ones load.
    if (!isLwsc || version < 3 || version > 5) {
        w.out() << "!!! File is not"
                << " LWSC file."
                << " Cannot load." << pgtsEndLine;
        if (isLwsc) {
            versionRefused = true;
            refusedVersion = headerVersion(text);
            refusedVersionFile.clone(path ? path : "");
            sayRefusedVersion();
            versionRefused = false;
        }
        return 0;
    }
    // The folder the chunks read below, and the scene's folders, are those of the file as it was
    // found: a name found through the user's search paths lies in one of them, not in the working
    // folder. The chunks are named as the user named the file.
    std::string where(openedFile.isEmpty() ? (path ? path : "") : openedFile.c_str());
    openedFile.free();
    std::shared_ptr<cextFolderFence> folder = std::move(openedFolder);
    openedFolder.reset();
    // A name that is a link stands for the file it leads to: the chunks include from, and the
    // scene's folders are, the folder that holds the file read.
    if (folder && folder->ok()) where = folder->folder() + where.substr(where.find_last_of('/') + 1);
    // Bytes from a pipe or a device (/dev/stdin) come with no package: the folders of their name
    // ("/dev/", "/") are nobody's scene folders, neither during the load nor after it.
    const bool package = !(folder && folder->holdsNoFolder());
    // The chunks' symbols, search paths and path modes end with the load; the scene's folders
    // then stay for data reads (never scripts), after the user's own paths.
    EmbeddedSceneScope scope(w, where.c_str(), std::move(folder));
    const int result = loadWithChunks(text, path, package ? where.c_str() : nullptr);
    scope.end();
    if (package) addSceneFolders(w.paths(), where.c_str(), true);
    return result;
}

int AnimSceneLW::loadWithChunks(const char* text, const char* path, const char* where) {
    if (where) addLwscPath(where);
    ScriptMap map;
    parseVornLwPlugin(text, &map);
    std::vector<ScriptMap::ScriptMapEntry>& chunks = map.entries;
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](ScriptMap::ScriptMapEntry const& a, ScriptMap::ScriptMapEntry const& b) {
                         return a.sort_int() < b.sort_int();
                     });
    cextFolderFence const* fence = EmbeddedSceneScope::fence();
    if (!chunks.empty() && fence && fence->holdsNoFolder())
        w.out() << "**! The scene file '" << shownText(path ? path : "")
                << "' was not read from a file in a folder: its scripts may read no file" << pgtsEndLine;
    for (auto const& e : chunks)
        if (e.order < 0 && !runChunk(w, e, path, "/pre:")) return loadEndedInChunk = true, 0;
    LWSceneLoader loader(this, &w.out(), (w.debugFlags & debugImporting) != 0);
    if (loader.parseLwsc(text) == 0) return 0;
    options |= optionScripts;
    for (auto const& e : chunks)
        if (e.order >= 0 && !runChunk(w, e, path, "/post:")) return loadEndedInChunk = true, 0;
    return 1;
}

int AnimSceneLW::parseLwscCommand(const char* command) {
    if (!command) return 0;
    LWSceneLoader loader(this, &w.out(), (w.debugFlags & debugImporting) != 0);
    loader.commandLine = true;
    // A command line comes without its line end; the value readers want one after a name.
    std::string line(command);
    line += '\n';
    const char* c = line.c_str();
    return loader.parseLwscCore(c) > 0 ? 1 : 0;
}

t_string AnimSceneLW::add__suffix(const char* name, int n, const char* prefix, const char* suffix) {
    t_string s(name ? name : "");
    s += prefix ? prefix : "";
    char number[16];
    std::snprintf(number, sizeof number, "%d", n);
    s += number;
    s += suffix ? suffix : "";
    return s;
}

t_string AnimSceneLW::add_layer_suffix(const char* name, int layer, const char* layerName) {
    if (layerName && *layerName) {
        t_string s(name ? name : "");
        s += ":";
        s += layerName;
        return s;
    }
    return add__suffix(name, layer, ":Layer", "");
}

void AnimSceneLW::postParseLwsc(int32_t itemFlags) {
    if (itemFlags & LWSceneLoader::clipOrObjectRead) clips.processClips();
    if (!(itemFlags & LWSceneLoader::itemsAdded)) return;
    std::vector<AnimLwItem*> items;
    for (AnimSceneNode* node = firstItem(); node; node = node->next)
        if (AnimLwItem* item = AnimLwItem::from(node->item)) {
            item->uniqueName.free();
            items.push_back(item);
        }
    // Groups of items sharing a LightWave name, found through a map so that large scenes stay
    // linear.
    std::unordered_map<std::string, std::vector<AnimLwItem*>> groups;
    std::vector<const std::string*> order;
    for (AnimLwItem* item : items) {
        if (!item->lwName.get()) continue;
        auto found = groups.emplace(item->lwName.c_str(), std::vector<AnimLwItem*>());
        if (found.second) order.push_back(&found.first->first);
        found.first->second.push_back(item);
    }
    for (const std::string* key : order) {
        std::vector<AnimLwItem*>& group = groups[*key];
        if (group.size() < 2) continue;
        int n = 1;
        for (AnimLwItem* item : group)
            item->uniqueName = add__suffix(key->c_str(), n++, " (", ")");
    }
}

namespace {

void setFrameShiftOf(AnimSceneLW& animated, float shift) {
    animated.setFrameShift(shift);
}
int updateOf(AnimSceneLW& animated, Scene& renderScene, bool quiet) {
    return animated.update(renderScene, quiet);
}
void addActiveCameraOf(AnimSceneLW& animated, RenderView& view, bool applySize, bool notifyPreview) {
    animated.addActiveCamera(view, applySize, notifyPreview);
}

void placeOf(AnimSceneLW const& animated, AnimatedScenePlace& out) {
    out.frame = animated.frame;
    out.time = animated.time;
    out.firstFrame = animated.frameServer.firstFrame;
    out.lastFrame = animated.frameServer.lastFrame;
    out.frameStep = animated.frameServer.frameStep;
}
void moveToOf(AnimSceneLW& animated, int32_t frame, float const* time) {
    animated.setFrame(frame, 0.0f);
    if (time) animated.time = *time;
}

const AnimatedSceneCalls animatedCalls{setFrameShiftOf, updateOf, addActiveCameraOf, placeOf, moveToOf};

} // namespace

void registerAnimatedSceneCalls() {
    setAnimatedSceneCalls(&animatedCalls);
}
