// The registry of program modules: every module (file system, zlib, threads, windowing, ...)
// sits in a fixed slot and is reached through the view of the registry that the base module
// keeps once it has been initialised.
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
    enum { slotFileSystem = 2, slotZlib = 8, slotCount = 16 };

    module* slots[slotCount] = {};

    module* get(int slot) const { return slot >= 0 && slot < slotCount ? slots[slot] : nullptr; }

    // The view stored by the base module when it is initialised; null before that.
    static ModulesList* base();
    static void setBase(ModulesList* list);
};
