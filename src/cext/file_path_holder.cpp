// Search paths: adding and removing directories and opening a name in the first one that has it.
#include "cext/file_path_holder.h"

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "core/dlister.h"

namespace {
bool isSeparator(char c) {
    return c == '/' || c == '\\';
}
bool isLetterOrUnderscore(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
} // namespace

// A count rather than a flag, so that the end of an inner SceneFileOpens leaves an outer one in
// force; each thread has its own.
thread_local int SceneFileOpens::depth = 0;

filepath::~filepath() {
    delete next;
}

void FilePathHolder::add(char const* text) {
    if (!text) return;
    for (filepath* p = first; p; p = p->next)
        if (p->dir == text) {
            // Named by the user (or a script): searched for everything from now on, in its place.
            p->sceneOnly = false;
            // The node stays where it is in the list, but clearing this moves it into the first
            // pass of a search, among the user's directories.
            p->fromScene = false;
            return;
        }
    dlist_links::linkTail(first, last, new filepath(text));
}

void FilePathHolder::addSceneFolder(char const* text, bool sceneOnly) {
    if (!text) return;
    for (filepath* p = first; p; p = p->next)
        if (p->dir == text) {
            // The user's own directory stays the user's; a scene folder takes the new kind.
            if (p->fromScene) p->sceneOnly = sceneOnly;
            return;
        }
    filepath* folder = new filepath(text);
    folder->sceneOnly = sceneOnly;
    folder->fromScene = true;
    dlist_links::linkTail(first, last, folder);
}

void FilePathHolder::assign(FilePathHolder const& other) {
    // Without this check the delete below would free the very list that is to be copied.
    if (&other == this) return;
    delete first;
    first = last = nullptr;
    for (filepath* p = other.first; p; p = p->next) {
        filepath* copy = new filepath(p->dir.c_str());
        copy->sceneOnly = p->sceneOnly;
        copy->fromScene = p->fromScene;
        dlist_links::linkTail(first, last, copy);
    }
    flags = other.flags;
}

// The list is singly linked, so prev trails p to let the node before be joined to the one after.
// Removing the only node leaves both first and last null.
void FilePathHolder::remove(char const* text) {
    if (!text) return;
    filepath* prev = nullptr;
    for (filepath* p = first; p; prev = p, p = p->next) {
        if (p->dir != text) continue;
        if (prev)
            prev->next = p->next;
        else
            first = p->next;
        if (last == p) last = prev;
        p->next = nullptr; // destroy this node only
        delete p;
        return;
    }
}

namespace {
// Tries the candidates of a filepathserver in order and returns the first stream that opens.
// openedAs and folder are optional; openedAs is written only on success, so after a failed search
// it keeps its old text.
cext_object* openFirst(FilePathHolder const& holder, char const* name, bool scripts, t_string* openedAs,
                       std::shared_ptr<cextFolderFence>* folder = nullptr) {
    if (!name) return nullptr;
    FilePathOwner const* owner = holder.owner;
    bool trace = owner && owner->fileDebug();
    filepathserver server(holder, name, scripts);
    // A candidate a confined thread may not read is said only when no other one opens, by the
    // name asked.
    cextHeldRefusals held(name);
    for (char const* candidate = server.get(); candidate; candidate = server.get()) {
        cext_object* stream = folder ? cext_fopenWithFolder(candidate, folder) : cext_fopen(candidate, "rb");
        if (stream) held.opened();
        if (trace) {
            t_string line("DBG file open '");
            line += candidate;
            line += stream ? "' ok" : "' failed";
            owner->fileDebugLine(line.c_str());
        }
        if (stream) {
            // The text is copied because the candidate belongs to the server, which ends with this
            // call.
            if (openedAs) *openedAs = candidate;
            return stream;
        }
    }
    return nullptr;
}
} // namespace

cext_object* FilePathHolder::fopen(char const* name) const {
    return openFirst(*this, name, false, nullptr);
}

cext_object* FilePathHolder::fopen(char const* name, t_string& openedAs) const {
    return openFirst(*this, name, false, &openedAs);
}

cext_object* FilePathHolder::fopenScript(char const* name) const {
    return openFirst(*this, name, true, nullptr);
}

cext_object* FilePathHolder::fopenScript(char const* name, t_string& openedAs) const {
    return openFirst(*this, name, true, &openedAs);
}

cext_object* FilePathHolder::fopenScript(char const* name, t_string& openedAs,
                                         std::shared_ptr<cextFolderFence>& folder) const {
    return openFirst(*this, name, true, &openedAs, &folder);
}

t_string FilePathHolder::sceneOnlyScript(char const* name) const {
    // The scene folders alone, searched as a data read searches them.
    FilePathHolder folders;
    // The other modes carry over, so LightWave and cut-slash names are found as usual, but the
    // name as given is not tried. The temporary list has no owner, so this search is not traced.
    folders.flags = flags | flagSkipCurrent;
    // add() makes plain entries of these folders. Had they kept sceneOnly, the script search below
    // would skip each one.
    for (filepath* p = first; p; p = p->next)
        if (p->sceneOnly) folders.add(p->dir.c_str());
    t_string found;
    if (!folders.first) return found;
    // Only the candidate's name is wanted, so the stream is closed at once.
    if (cext_object* stream = openFirst(folders, name, true, &found))
        fclose(static_cast<cext_stream*>(stream));
    return found;
}

cext_object* FilePathHolder::fopen(char const* name, FilePathHolder const* holder) {
    if (holder) return holder->fopen(name);
    if (!name) return nullptr;
    return cext_fopen(name, "rb");
}

t_string filepathserver::lightWaveName(char const* name) {
    size_t length = t_string::strlenSafe(name);
    // With a length of at least 4, "C:ab" becomes "C:/ab" while "C:a" stays as it is. "C:/x" also
    // stays, since a separator already follows the colon.
    if (length >= 4 && isLetterOrUnderscore(name[0]) && name[1] == ':' && !isSeparator(name[2])) {
        char head[4] = {name[0], ':', '/', 0};
        t_string out(head);
        out += name + 2;
        return out;
    }
    if (length >= 2 && name[0] == ':') {
        t_string out("/");
        out += name + 1;
        return out;
    }
    return t_string(name);
}

filepathserver::filepathserver(FilePathHolder const& h, char const* n, bool scripts)
    : holder(h), node(h.first), flags(h.flags), scripts(scripts), name(n) {
    if (flags & FilePathHolder::flagCutSlash) {
        char const* text = name.c_str();
        char const* after = nullptr;
        // The last separator wins, and both kinds count: "a/b\c.lwo" leaves "c.lwo".
        for (char const* c = text; *c; c++)
            if (isSeparator(*c)) after = c + 1;
        if (after) {
            cutName = after;
            hasCutName = true;
        }
    }
    // The first candidate is taken and dropped rather than skipped by setting step, because get()
    // does the LightWave rewriting in that step and the joined names need it.
    if (flags & FilePathHolder::flagSkipCurrent) get();
}

// Each call resumes from step, node, subStep and scenePass. For "a/b" in cut-slash mode with a
// user directory "X/" and a scene folder "S/", the calls give "a/b", "b", "X/a/b", "X/b", "S/a/b",
// "S/b" and then null.
char const* filepathserver::get() {
    for (;;) {
        if (step == 0) {
            // The rewritten name also stands for the name in the joined candidates.
            if (flags & FilePathHolder::flagLightWave) name = lightWaveName(name.c_str());
            step = (flags & FilePathHolder::flagCutSlash) ? 1 : 2;
            current = name;
            return current.c_str();
        }
        if (step == 1) {
            step = 2;
            if (!hasCutName) continue;
            current = cutName;
            return current.c_str();
        }
        // The user's directories in their order, then the scene folders that serve this open.
        while (node && (node->fromScene != scenePass || (node->sceneOnly && scripts)))
            node = node->next;
        // The first pass has run out, so the list is walked again from its start for the scene
        // folders. After the second pass node stays null and scenePass stays true, so further
        // calls keep returning null.
        if (!node && !scenePass) {
            scenePass = true;
            node = holder.first;
            continue;
        }
        if (!node) return nullptr;
        current = node->dir;
        // In cut-slash mode a directory serves two calls: the node moves on only after the cut
        // name was joined too. Without a cut name it moves on at once.
        if (subStep == 1) {
            current += name;
            if ((flags & FilePathHolder::flagCutSlash) && hasCutName)
                subStep = 2;
            else
                node = node->next;
        } else {
            current += cutName;
            subStep = 1;
            node = node->next;
        }
        return current.c_str();
    }
}
