// One running copy of the renderer: its settings, scene, paths, symbols and platform objects.
#include "instance/winstance.h"

#include <cstring>
#include <string>

#include <unistd.h>

#include "cext/cext_file_replacer.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stdio_file.h"
#include "cext/cext_stream.h"
#include "core/terminate_request.h"
#include "core/threads.h"
#include "instance/host_instance.h"
#include "instance/instance_mesh_calls.h"
#include "instance/lightwave_calls.h"
#include "instance/program_startup.h"
#include "instance/respawn.h"
#include "instance/vorn_script_parser.h"
#include "bitmap/bitmap.h"
#include "render/render_view.h"
#include "render/sampling_diagnostics_display.h"
#include "sampling/sampling_diagnostics.h"
#include "instance/embedded_scripts.h"
#include "lights/light_instance_group.h"
#include "platform/marked_text_stream.h"
#include "platform/mult_base.h"
#include "platform/pg_module.h"
#include "platform/pt_base.h"
#include "platform/px_base.h"
#include "platform/text_file_stream.h"
#include "platform/text_stream.h"
#include "render/compute_engines.h"
#include "render/scene.h"
#include "script/script_tokens.h"
#include "script/script_symbol.h"
#include "script/symbol_table.h"

const char* const winstance::versionDemo = "3.0 RC2+";
const char* const winstance::defaultLogFile = "vorn_log.txt";

namespace {

const LightWaveCalls* lightWave = nullptr;

EasyThreadsModule* threadsModule() {
    return static_cast<EasyThreadsModule*>(winstance::mods.get(ModulesList::slotThreads));
}

PGModule* windowingModule() {
    return static_cast<PGModule*>(winstance::mods.get(ModulesList::slotWindowing));
}

} // namespace

const LightWaveCalls* lightWaveCalls() {
    return lightWave;
}

void setLightWaveCalls(const LightWaveCalls* calls) {
    lightWave = calls;
}

winstance::winstance(MultBase& root, PTBase* textBase, PGTextStream* stream, PXBase* pixelBase,
                     PXFrame* frame, const winstance* parent)
    : RenderHost(&root, textBase, pixelBase), parent_(parent) {
    pgReplace(ownStream_, stream);
    pgReplace(stream_, stream);
    pgReplace(frame_, frame);
    tokens_ = new ScriptTokens;
    threads_ = createThreadGroup();
    // The meshes reach an instance only through the calls registered here; a child instance
    // always has a root made here before it.
    registerMeshInstanceCalls();
    // The scene store places instances below the lights: the lights hand it their maker.
    registerInstanceLights();
}

winstance::winstance(const winstance& parent, PTBase* textBase, PXBase* pixelBase, int flags)
    : RenderHost(parent.root_, nullptr, nullptr), parent_(&parent), instanceFlags_(flags) {
    pgReplace(ownStream_, parent.stream_);
    pgReplace(stream_, parent.stream_);
    tokens_ = new ScriptTokens;
    threads_ = createThreadGroup();
    defaults(parent.threadsCount_);
    // Only now: the defaults above must not make a frame or stream of their own.
    ptBase_ = textBase;
    pxBase_ = pixelBase;
}

winstance::~winstance() {
    cleanup();
    pgDrop(frame_);
    frame_ = nullptr;
    // Threaded children run beside this instance until their scripts end; they report here.
    waitForChildren();
    pgDrop(ownStream_);
    pgDrop(stream_);
    ownStream_ = stream_ = nullptr;
    delete tokens_;
    tokens_ = nullptr;
    if (threads_) {
        if (EasyThreadsModule* m = threadsModule())
            m->freeObject(threads_);
        else
            delete threads_; // the module went first; the group is still ours
        threads_ = nullptr;
    }
    delete children;
    children = nullptr;
    // Last: once out of the wait list, the parent (and after it the modules and the platform)
    // may go at any moment, so nothing that they own may be touched after this.
    if ((instanceFlags_ & flagInParentWaitList) && parent_) parent_->removeWaitChild(this);
}

int winstance::main(int argc, const char** argv) {
    (void)argc;
    (void)argv;
    runBuiltinStartupScript(*this, true);
    return 0;
}

int winstance::parseLateOptions(int argc, const char** argv) {
    (void)argc;
    (void)argv;
    runBuiltinStartupScript(*this, false);
    return 0;
}

Modules* winstance::modules() {
    return &mods;
}

void winstance::defaults(int threads) {
    createDefaultStreamAndFrame();
    reset(threads);
}

void winstance::createDefaultStreamAndFrame() {
    if (!frame_ && pxBase_) pgReplace(frame_, pxBase_->createFrame());
    if (!ownStream_ && ptBase_) {
        PGTextStream* s = ptBase_->createStream();
        pgReplace(ownStream_, s);
        pgReplace(stream_, s);
    }
}

int winstance::clampThreads(int threads) {
    if (threads == 0) threads = c_thread_base::numberOfCPUs();
    if (threads < 1) threads = 1;
    if (threads > c_thread_base::maxThreads()) threads = c_thread_base::maxThreads();
    return threads;
}

void winstance::reset(int threads) {
    dropAscene();
    delete scene_;
    scene_ = nullptr;

    threadsCount_ = clampThreads(threads);

    // The log file ends with the debug flags: drop its splitter as well, so that a later log file
    // does not stack on this one.
    dropLogSplitter();
    debugFlags = 0;
    debugValue = 0.0f;
    uniqueValue = 1;

    delete random_;
    random_ = new prand_ctx;
    random_->init(35, 155, 24, 80);

    for (int slot = 0; slot < ModulesList::slotCount; ++slot)
        if (module* m = mods.get(slot)) m->reset();

    delete paths_;
    paths_ = new FilePathHolder(&pathOwner_);

    delete symbols_;
    symbols_ = new SymbolHolder(SymbolBaseHolder::kindGlobals);

    reset_settings();
    reset_scene();
    reset_ascene();

    delete engines_;
    engines_ = new ComputeEngines;
}

void winstance::reset_settings() {
    if (instanceFlags_ & flagSharedSettings) {
        settings_ = parent_ ? parent_->settings_ : nullptr;
        return;
    }
    delete settings_;
    settings_ = new wsettings;
}

void winstance::reset_scene() {
    delete scene_;
    scene_ = new Scene(*this);
}

void winstance::reset_ascene() {
    dropAscene();
    if (lightWave) ascene_ = lightWave->makeScene(*this);
}

void winstance::dropAscene() {
    if (ascene_ && lightWave) lightWave->deleteScene(ascene_);
    ascene_ = nullptr;
}

bool winstance::setThreadsCount(int threads) {
    if (scene_) scene_->freeThreadsDependent();
    threadsCount_ = clampThreads(threads);
    return scene_ ? scene_->defaultsThreadDependent() != 0 : true;
}

void winstance::cleanup() {
    if (scene_) scene_->stopPreviewer(0, 0);
    delete symbols_;
    symbols_ = nullptr;
    dropAscene();
    delete scene_;
    scene_ = nullptr;
    delete paths_;
    paths_ = nullptr;
    delete random_;
    random_ = nullptr;
    delete engines_;
    engines_ = nullptr;
    if (!(instanceFlags_ & flagSharedSettings)) delete settings_;
    settings_ = nullptr;
    debugFlags &= ~debugLogFile;
    dropLogSplitter();
}

namespace {

void reportLogWriteError(PGTextStream& out, const char* before, const char* name, const char* after,
                         int error) {
    char buffer[128];
    out << before << name << after << cextErrorText(error, buffer, sizeof buffer) << pgtsEndLine;
}

} // namespace

void winstance::dropLogSplitter() {
    // Asked before the splitter goes: it holds the log file's last use.
    int lost = logFile_ ? logFile_->writeError() : 0;
    logFile_ = nullptr;
    if (stream_ != ownStream_) pgReplace(stream_, ownStream_);
    if (lost && ownStream_)
        reportLogWriteError(*ownStream_, "**! Log file '", logName_.c_str(), "' is incomplete: ", lost);
}

void winstance::traceOpen(const char* path, bool opened) const {
    if (!(debugFlags & debugFileOpen) || !stream_) return;
    *stream_ << "DBG File '" << (path ? path : "") << "' " << (opened ? "opened" : "failed to open")
             << pgtsEndLine;
}

bool winstance::PathOwner::fileDebug() const {
    return (w_.debugFlags & debugFileOpen) != 0;
}

void winstance::PathOwner::fileDebugLine(const char* text) const {
    if (w_.stream_) *w_.stream_ << text << pgtsEndLine;
}

cext_object* winstance::fopen(const char* path, const char* mode) {
    cext_object* stream = nullptr;
    if (mode)
        stream = cext_fopen(path, mode);
    else if (paths_)
        stream = paths_->fopen(path);
    else
        stream = cext_fopen(path, "rb");
    traceOpen(path, stream != nullptr);
    return stream;
}

cext_object* winstance::fopenScript(const char* path, t_string* openedAs) {
    cext_object* stream = nullptr;
    if (paths_) {
        stream = openedAs ? paths_->fopenScript(path, *openedAs) : paths_->fopenScript(path);
    } else {
        stream = cext_fopen(path, "rb");
        if (stream && openedAs) *openedAs = path ? path : "";
    }
    traceOpen(path, stream != nullptr);
    return stream;
}

bool winstance::sayScriptOnlyInSceneFolder(const char* path) {
    // A scene file's script reads below its own folder only: the search paths are not its to ask.
    if (!paths_ || !stream_ || EmbeddedScriptGuard::restricted(*this)) return false;
    t_string found = paths_->sceneOnlyScript(path);
    if (found.isEmpty()) return false;
    *stream_ << "!!! Cannot open '" << (path ? path : "")
             << "': only the folder of a loaded scene file has it, as '" << found.c_str()
             << "', and a scene's folders do not serve scripts; naming that path runs it" << pgtsEndLine;
    return true;
}

void winstance::sayScriptCannotOpen(const char* path, const char* what) {
    if (!stream_ || sayScriptOnlyInSceneFolder(path)) return;
    const char* name = path ? path : "";
    *stream_ << "!!! Cannot open " << what << "'" << name << "'";
    // A relative name is looked for in the working folder and along the search paths, never
    // beside the script that names it: a user who split a scene over several files is told where
    // the program looked, and how to make it look in the script's own folder. A scene file's
    // script reads its own folder only, which its rules say.
    const bool relative = *name && *name != '/' && *name != '\\' && !std::strchr(name, ':');
    if (!paths_ || !relative || EmbeddedScriptGuard::restricted(*this)) {
        *stream_ << pgtsEndLine;
        return;
    }
    const bool current = (paths_->flags & FilePathHolder::flagSkipCurrent) == 0;
    std::string folders;
    for (filepath const* p = paths_->first; p; p = p->next) {
        if (p->sceneOnly) continue; // never searched for a script
        folders += folders.empty() ? "'" : ", '";
        folders += p->dir.c_str();
        folders += "'";
    }
    *stream_ << ": looked for in ";
    if (current) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            *stream_ << "the working folder '" << cwd << "'";
        else
            *stream_ << "the working folder";
        if (folders.empty())
            *stream_ << " (no search paths)";
        else
            *stream_ << " and the search paths " << folders.c_str();
    } else if (folders.empty()) {
        *stream_ << "no folder (fs pathSkipCurrentDir leaves out the working folder, and no search paths)";
    } else {
        *stream_ << "the search paths " << folders.c_str()
                 << " (fs pathSkipCurrentDir leaves out the working folder)";
    }
    *stream_ << ", not beside the script that names it; fs pathAdd \"<folder>/\"; adds a folder to look in"
             << pgtsEndLine;
}

SymbolBaseHolder* winstance::swapGlobalSymbols(SymbolBaseHolder* table) {
    SymbolBaseHolder* old = symbols_;
    symbols_ = table;
    return old;
}

void winstance::setLineMark(const char* mark) {
    if (mark && !marked_ && stream_) {
        marked_ = new PGMarkedTextStream(stream_, mark);
        pgTake(marked_); // the instance's own use: a stream that replaces it meanwhile does not end it
        pgReplace(stream_, static_cast<PGTextStream*>(marked_));
    } else if (!mark && marked_) {
        // The stream the marks went to comes back, unless the stream was replaced meanwhile.
        if (stream_ == marked_) pgReplace(stream_, marked_->inner());
        pgDrop(marked_);
        marked_ = nullptr;
    }
}

int winstance::parseStream(cext_object* stream, const char* name) {
    if (!scene_) return 1;
    VornScriptParser parser(*scene_);
    return parser.parseScene(stream, name, 0);
}

int winstance::parseScene(const char* path) {
    const unsigned long refusals = EmbeddedScriptGuard::refusalsNoted();
    cext_object* stream = fopenScript(path);
    if (!stream) {
        // A read a scene file's script may not make is said once, by the warning of the statement
        // that asked, which names the file and why.
        if (EmbeddedScriptGuard::refusalsNoted() == refusals) sayScriptCannotOpen(path);
        return 1;
    }
    stream->addUse();
    CextReadFailure& failure = cextLastReadFailure();
    int result = parseStream(stream, path);
    // A read that failed ends the stream as its end would: what was read is not the whole script.
    if (failure.stream == static_cast<cext_stream const*>(stream) && failure.error) {
        const int error = failure.error;
        failure = CextReadFailure{};
        char buffer[128];
        if (stream_)
            *stream_ << "!!! Cannot read '" << (path ? path : "")
                     << "': " << cextErrorText(error, buffer, sizeof buffer) << pgtsEndLine;
        if (result == 0) result = 1;
    }
    stream->releaseUse();
    return result;
}

int winstance::parseScene(const char* text, const char* name) {
    // Parsed as text, not through a stream: a stream is read statement by statement, so a line
    // comment or a retired word would only skip to the next ";" instead of to the line's end.
    if (!scene_) return 1;
    VornScriptParser parser(*scene_);
    if (name && !*name) parser.reportNestedErrors(false);
    return parser.parseScene(text, name, 0);
}

int winstance::interactive() {
    if (!scene_) return 0;
    VornScriptParser parser(*scene_);
    return parser.interactive();
}

int winstance::parseUnknownFile(const char* path) {
    cext_object* stream = fopenScript(path);
    if (!stream) {
        sayScriptCannotOpen(path);
        return 0;
    }
    stream->addUse();
    if (cextfsm* fs = cextfsm::module()) {
        cext_object* buffered = fs->createFileBuffer(stream, 65536);
        if (buffered && buffered != stream) {
            buffered->addUse();
            stream->releaseUse();
            stream = buffered;
        }
    }
    int result = parseUnknownFile(stream, path);
    stream->releaseUse();
    return result;
}

int winstance::parseUnknownFile(cext_object* stream, const char* name) {
    if (!stream) return 0;
    char head[4] = {};
    uint64_t got = ::fread(head, 1, 4, stream);
    // The absolute form: buffered streams rewind only through it.
    stream->seek(0UL);
    if (got == 4 && std::memcmp(head, "LWSC", 4) == 0) {
        // Read the whole stream; its length is not known in advance for every kind of stream.
        size_t capacity = 0, length = 0;
        char* buffer = nullptr;
        for (;;) {
            if (length + 65536 + 1 > capacity) {
                size_t grown = capacity ? capacity * 2 : 65536 + 1;
                char* bigger = new char[grown];
                if (length) std::memcpy(bigger, buffer, length);
                delete[] buffer;
                buffer = bigger;
                capacity = grown;
            }
            // A device or an endless stream stops at a terminate request, as at the bound.
            if (terminate_request::pending()) break;
            uint64_t n = ::fread(buffer + length, 1, 65536, stream);
            if (n == 0) break;
            length += n;
            if (length > lightWaveSceneMaxFileSize) break;
        }
        buffer[length] = 0;
        int result = 0;
        if (terminate_request::pending()) {
            if (stream_)
                *stream_ << "!!! Reading of scene file '" << (name ? name : "") << "' interrupted"
                         << pgtsEndLine;
        } else if (length > lightWaveSceneMaxFileSize) {
            if (stream_)
                *stream_ << "!!! Scene file '" << (name ? name : "") << "' is larger than 256 MB"
                         << pgtsEndLine;
        } else if (length > 0) {
            result = loadLightwaveScene(buffer, name) > 0 ? 2 : 0;
        }
        delete[] buffer;
        return result;
    }
    // A script that ran to its end or to a "stop" was read.
    const int result = parseStream(stream, name);
    return result == 0 || result == 2 ? 1 : 0;
}

int winstance::loadLightwaveScene(const char* text, const char* name) {
    if (!ascene_ || !lightWave) return 0;
    return lightWave->loadSceneText(*ascene_, text, name);
}

int winstance::openURL(const char* url) const {
    if (EmbeddedScriptGuard::restricted(*this)) {
        EmbeddedScriptGuard::report(*this, "open the URL", url);
        return 0;
    }
    return root_->openURL(url);
}

const char* winstance::libraryDir() const {
    return library ? library->libraryDir() : nullptr;
}

MultBase* winstance::globalMultBase() {
    PGModule* m = windowingModule();
    return m ? m->getNativeBase() : nullptr;
}

PTBase* winstance::globalPtBase() {
    MultBase* root = globalMultBase();
    return root ? root->getPTBase() : nullptr;
}

PGTextStream* winstance::globalStream() {
    PTBase* base = globalPtBase();
    return base ? base->getMainStream() : nullptr;
}

LwPlugin* winstance::lwport() const {
    module* m = mods.get(ModulesList::slotHostPort);
    if (!m) return nullptr;
    if (LwPlugin* port = lightWave ? lightWave->linkHostPort(*m) : nullptr) return port;
    if ((debugFlags & debugLwPort) && stream_) *stream_ << "DBG LwPort loaded, but not linked" << pgtsEndLine;
    return nullptr;
}

EasyThreadsGroup* winstance::createThreadGroup() {
    EasyThreadsModule* m = threadsModule();
    if (!m) return nullptr;
    EasyThreadsGroup* group = m->createGroup();
    if (!group) return nullptr;
    if (LwPlugin* port = lwport()) {
        if (c_thread_base_overloads* hooks = lightWave->hostThreadHooks(*port)) group->setOverloads(hooks);
    } else if (threads_) {
        // A replacement group keeps starting its threads the way the old one did.
        group->setOverloads(threads_->overloads());
    }
    return group;
}

void winstance::aboutNote() {
    if (!stream_) return;
    PGTextStream& s = *stream_;
    s << "--- "
      << "Vorn " << versionDemo << " " << platformname() << " " << buildBus << " " << buildEndian << " "
      << "f"
      << "SSE2"
      << " (" << buildDate << ")" << (s.supportsUnicode() ? " UTF8" : " Utf8") << pgtsEndLine;
    s << "    "
      << "MT opt/max  : " << c_thread_base::numberOfCPUs() << "/" << c_thread_base::maxThreads()
      << pgtsEndLine;
    s << "    "
      << "Modules     : ";
    bool first = true;
    for (int slot = 0; slot < ModulesList::slotCount; ++slot) {
        module* m = mods.get(slot);
        if (!m) continue;
        const char* name = m->name();
        if (!first) s << " ";
        s << (name ? name : "");
        first = false;
    }
    s << pgtsEndLine;
}

void winstance::aboutModule(const char* name) {
    if (!stream_) return;
    char buffer[1024];
    buffer[0] = 0;
    buffer[1023] = 0;
    const char* description = mods.getDescription(name, buffer);
    buffer[1023] = 0;
    if (description) {
        *stream_ << "*** Module '" << name << "'" << pgtsEndLine;
        *stream_ << "     " << description << pgtsEndLine;
    } else {
        *stream_ << "**! Module '" << (name ? name : "") << "' not loaded" << pgtsEndLine;
    }
}

void winstance::setLogFile(const char* name, int flags) {
    if (debugFlags & debugLogFile) return; // one log file at a time
    if (!name) name = defaultLogFile;
    if (!stream_) return;
    PTBase* base = stream_->owner() ? stream_->owner() : ptBase_;

    PGTextFileStream* file = new PGTextFileStream(base, name, (flags & 2) ? 1 : 0);
    file->increaseUseCount();
    if (!file->file()) {
        // Nothing would reach the file: say so instead of logging into the void (unless the open
        // gave up waiting for a pipe's reader at the request to terminate, which the script's
        // interruption says).
        if (!terminate_request::pending())
            *stream_ << "**! Cannot open log file '" << name << "'" << pgtsEndLine;
        file->decreaseUseCount();
        return;
    }
    if (flags & 1) file->setLogTime(1);

    PGTextStreamSplitter* splitter = new PGTextStreamSplitter(base);
    splitter->setInput(stream_);
    splitter->setOutputCount(2);
    splitter->setOutput(0, stream_);
    splitter->setOutput(1, file);
    pgReplace(stream_, static_cast<PGTextStream*>(splitter));

    // The header goes into the file only.
    static const char stars[] =
        "******************************************************************************";
    PGTextStream& log = *file;
    log << "" << pgtsEndLine;
    log << stars << pgtsEndLine;
    log << "*** DBG Vorn log " << versionDemo << " " << platformname() << " " << buildBus << " "
        << buildEndian << " (" << buildDate << ")" << pgtsEndLine;
    log << stars << pgtsEndLine;
    log << "" << pgtsEndLine;
    file->decreaseUseCount(); // the splitter keeps it

    if (int error = file->writeError()) {
        // Nothing reaches the file (a full disk): say so instead of logging into the void.
        pgReplace(stream_, ownStream_);
        reportLogWriteError(*stream_, "**! Cannot write log file '", name, "': ", error);
        return;
    }
    logFile_ = file;
    logName_ = name;
    debugFlags |= debugLogFile;
}

void winstance::clrLogFile() {
    debugFlags &= ~debugLogFile;
    dropLogSplitter();
}

int winstance::debugExecute(int test, char const* text, double value, char const* text2, double value2) {
    if (!stream_) return 1;
    switch (test) {
    case 143: {
        // The bitmap split draws in the default view's preview: nothing happens without a pixel
        // frame or when the bitmap cannot be read.
        RenderView* view = scene_ ? scene_->getDefaultView() : nullptr;
        if (!frame_ || !view || !paths_ || !text || !*text) return 1;
        static const BitmapCompressionSettings keep = {0, 0, 0, 0};
        Bitmap* bitmap = Bitmap::load(text, *paths_, keep, 0.0f);
        if (!bitmap) return 1;
        bitmapSplitDemonstration(*bitmap, *view->pre());
        delete bitmap;
        return 1;
    }
    case 1538:
    case 1539:
        // Without a display there is nothing to draw in: the caller fails the statement.
        // A frame that cannot be opened is said by the test and fails the statement as well.
        if (!pxBase_) return -1;
        if (test == 1538 ? importanceScaleSamplesTest(*stream_, *pxBase_, *root_)
                         : quasiSamplingTest(*stream_, *pxBase_, *root_))
            return 1;
        return -2;
    default:
        return samplingDiagnostics(*stream_, test, text, value, text2, value2);
    }
}
