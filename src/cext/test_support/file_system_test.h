// Test fixtures with the file-system module (and, when asked, the zlib module)
// in a registry of their own (or in the one registry points to when set before
// SetUp), made the current registry for the test; the second also gives the
// test a temporary folder. Header-only so that it enters no library.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cext/cext_fsm.h"
#include "cext/zlib_module.h"
#include "core/module.h"
#include "core/test_support/temp_dir.h"

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override { installModules(); }
    void TearDown() override { removeModules(); }

    // Registers and initializes the modules, then makes the registry current.
    void installModules(bool withZlib = false) {
        fs = new cextfsm();
        registry->slots[ModulesList::slotFileSystem] = fs;
        if (withZlib) {
            zm = new zlibm();
            registry->slots[ModulesList::slotZlib] = zm;
        }
        fs->initialize(registry);
        if (zm) zm->initialize(registry);
        ModulesList::setBase(registry);
    }
    // Leaves no current registry, takes the modules out of it and destroys them.
    void removeModules() {
        ModulesList::setBase(nullptr);
        if (zm) {
            registry->slots[ModulesList::slotZlib] = nullptr;
            zm->destroy();
        }
        if (fs) {
            registry->slots[ModulesList::slotFileSystem] = nullptr;
            fs->destroy();
        }
    }

    ModulesList list;
    // Where the modules are registered: a registry that outlives the test
    // (such as the instance's) is left without them afterwards.
    ModulesList* registry = &list;
    cextfsm* fs = nullptr;
    zlibm* zm = nullptr;
};

// The file-system module and a temporary folder of the test's own (dir).
class FileSystemFolderTest : public FileSystemTest {
protected:
    void SetUp() override {
        installModules();
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
    }
    void TearDown() override {
        removeModules();
        ASSERT_TRUE(tmp.remove());
    }

    TempDir tmp;
    std::string dir;
};
