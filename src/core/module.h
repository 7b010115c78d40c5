// The registry of program modules: every large service (file system, zlib, threads, windowing,
// image input and output, ...) is a module in a fixed slot of one process-wide table, reached
// through the view of the registry that the base module keeps once it has been initialised.
#pragma once

class ModulesList;

class module {
public:
    virtual ~module() = default;
    // Keeps the registry view; 1 on success.
    virtual int initialize(ModulesList* list) {
        registry = list;
        return 1;
    }
    virtual void reset() {}
    // Ends the module and deletes it.
    virtual void destroy() = 0;
    virtual char const* name() = 0;
    // Writes a description into a caller's buffer of 1024 characters and returns it (or another
    // text of the module's own).
    virtual char const* description(char* buffer) = 0;

    ModulesList* registry = nullptr;
};

class ModulesList {
public:
    // The fixed slots; slot 9 holds a module only when a host supplies one.
    enum {
        slotBase = 0,
        slotCore = 1,
        slotFileSystem = 2,
        slotImageIO = 3,
        slotWindowing = 4,
        slotSkyPreetham = 5,
        slotSkyHosek = 6,
        slotThreads = 7,
        slotZlib = 8,
        slotHostPort = 9,
        slotCount = 10
    };

    module* slots[slotCount] = {};

    module* get(int slot) const { return slot >= 0 && slot < slotCount ? slots[slot] : nullptr; }

    // The description of the first module (in slot order) whose name equals name exactly, written
    // through buffer (1024 characters); null when no module has that name.
    char const* getDescription(char const* name, char* buffer) const;

    // The view stored by the base module when it is initialised; null before that.
    static ModulesList* base();
    static void setBase(ModulesList* list);
};
