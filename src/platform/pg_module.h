// The windowing module of the module registry: it ties the platform root's
// lifetime to the registry.
#pragma once

#include "core/module.h"

class EasyThreadsGroup;
class MultBase;
class PGTextStream;

class PGModule : public module {
public:
    // init(), keeps the registry view; 1.
    int initialize(ModulesList* list) override;
    // Deletes the root, then the module.
    void destroy() override;
    // "pgui".
    const char* name() override;
    // "GUI abstraction layer (" the root's extended name ")", at most 1023 characters.
    const char* description(char* buffer) override;

    virtual MultBase* getNativeBase();
    // Runs the platform's diagnostic test with the given number (0: all); 1 passed.
    virtual int runTest(PGTextStream& out, EasyThreadsGroup& group, int id);
    // Creates the root unless there is one; 1.
    virtual int init();
    // Deletes the root.
    virtual void exit();
};
