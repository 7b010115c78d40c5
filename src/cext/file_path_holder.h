// Search paths: the list of directories in which files named by scripts and scene files are
// looked for. A name is tried as given and then joined to each directory in turn, optionally
// rewritten for LightWave-style names or reduced to the part after its last separator.
#pragma once

#include <initializer_list>
#include <memory>

#include "core/t_string.h"

class cext_object;
class cextFolderFence;
class PGTextStream;
enum PGTextStreamSpecial : int;

// What the search paths need of the object that owns them (the program instance): whether file
// opens are traced, and where the trace lines go.
class FilePathOwner {
public:
    virtual ~FilePathOwner() = default;
    virtual bool fileDebug() const = 0;
    // Writes one finished line of debug text.
    virtual void fileDebugLine(char const* text) const = 0;
};

// One directory of the list. Its text is joined to a name as it stands, so it ends with its
// separator.
class filepath {
public:
    explicit filepath(char const* text) : dir(text) {}
    // Destroys the rest of the chain first, so destroying the first node frees the list.
    ~filepath();
    filepath(filepath const&) = delete;
    filepath& operator=(filepath const&) = delete;

    t_string dir;
    filepath* next = nullptr;
    // A scene file's folder that serves data reads only (images, meshes, profiles, objects), for
    // the scene and the user alike; never scripts: a package cannot stand in for a script missing
    // from the user's folders.
    bool sceneOnly = false;
    // Added by a scene file's load (a scene folder): searched after the user's own directories,
    // for what is not found there.
    bool fromScene = false;
};

// While one lives, the thread opens files for a scene file's own objects and images (the bitmap
// cache keeps those apart from the user's loads of the same names).
class SceneFileOpens {
public:
    SceneFileOpens() { ++depth; }
    ~SceneFileOpens() { --depth; }
    SceneFileOpens(SceneFileOpens const&) = delete;
    SceneFileOpens& operator=(SceneFileOpens const&) = delete;

    static thread_local int depth;
};

class FilePathHolder {
public:
    enum {
        flagLightWave = 1,  // LightWave-style names ("C:objects/x", ":objects/x") are rewritten
        flagCutSlash = 2,   // the name without its directories is tried as well
        flagSkipCurrent = 4 // the name as given is not tried
    };

    explicit FilePathHolder(FilePathOwner const* owner = nullptr) : owner(owner) {}
    ~FilePathHolder() { delete first; }
    FilePathHolder(FilePathHolder const&) = delete;
    FilePathHolder& operator=(FilePathHolder const&) = delete;

    // Appends a directory unless an equal text is in the list already (a scene folder of that text
    // becomes a plain one).
    void add(char const* text);
    // Appends a scene folder (see filepath::fromScene; with sceneOnly, see filepath::sceneOnly)
    // unless an equal text is in the list already.
    void addSceneFolder(char const* text, bool sceneOnly = true);
    // Becomes a copy of the other list: its directories, their kinds and the modes (not the owner).
    void assign(FilePathHolder const& other);
    // Unlinks and destroys the first equal directory; a missing one is ignored.
    void remove(char const* text);

    // Opens the first candidate that exists for reading; null when none does. With file debugging
    // on, every attempt is traced as "DBG file open '<candidate>' ok" or "... failed".
    cext_object* fopen(char const* name) const;
    // The same, telling the name of the candidate that opened.
    cext_object* fopen(char const* name, t_string& openedAs) const;
    // The same for a script (an included file, a scene file): the scene folders that serve data
    // reads only are not tried.
    cext_object* fopenScript(char const* name) const;
    cext_object* fopenScript(char const* name, t_string& openedAs) const;
    // The same, with the folder the file was opened in held (see cext_fopenWithFolder).
    cext_object* fopenScript(char const* name, t_string& openedAs,
                             std::shared_ptr<cextFolderFence>& folder) const;
    // The candidate of a scene folder that serves data reads only under which the name is there
    // for reading, when no place a script is looked for has it; "" otherwise. Tells the user why
    // a script of that name does not run.
    t_string sceneOnlyScript(char const* name) const;
    // Through the holder's search paths when one is given, else the name directly.
    static cext_object* fopen(char const* name, FilePathHolder const* holder);

    // The modes, then one line per directory after eleven blanks, in the order a search tries
    // them: the user's directories, then the scene folders.
    template <class S> void display(S& stream) const {
        using Code = PGTextStreamSpecial;
        stream << ((flags & flagSkipCurrent) ? " (skip current)" : " (./)");
        if (flags & flagLightWave) stream << " (LightWave mode)";
        if (flags & flagCutSlash) stream << " (cut slash mode)";
        stream << static_cast<Code>(1);
        for (bool scenePass : {false, true})
            for (filepath* p = first; p; p = p->next)
                if (p->fromScene == scenePass)
                    stream << "           " << p->dir.c_str()
                           << (p->sceneOnly ? " (scene folder: no scripts)" : "") << static_cast<Code>(1);
    }

    FilePathOwner const* owner;
    filepath* first = nullptr;
    filepath* last = nullptr;
    int flags = 0;
};

// Generates the candidate names for one lookup: the name as given (step 0), the name without its
// directories in cut-slash mode (step 1), then every directory joined with the name (and, in
// cut-slash mode, with the name without its directories): the user's directories first, then the
// scene folders. Must not outlive the holder.
class filepathserver {
public:
    // With scripts set the scene folders that serve data reads only are left out.
    filepathserver(FilePathHolder const& holder, char const* name, bool scripts = false);
    // The next candidate, null when there is none; valid until the next call.
    char const* get();
    // Whether the last candidate is one of a scene folder (the user's places are all tried).
    bool inSceneFolders() const { return scenePass; }

    // The LightWave form of a name: "C:objects/x" becomes "C:/objects/x", ":objects/x" becomes
    // "/objects/x"; anything else stays as it is.
    static t_string lightWaveName(char const* name);

private:
    FilePathHolder const& holder;
    filepath const* node;
    bool scenePass = false; // the user's directories were taken: the scene folders now
    int step = 0;
    int subStep = 1;
    int flags;
    bool scripts;
    t_string name;
    t_string cutName; // empty unless in cut-slash mode with a separator in the name
    bool hasCutName = false;
    t_string current;
};
