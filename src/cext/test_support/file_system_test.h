// Test fixtures with the file-system module (and, when asked, the zlib module)
// in a registry of their own, made the current registry for the test; the
// second also gives the test a temporary folder. Header-only so that it enters
// no library.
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
        list.slots[ModulesList::slotFileSystem] = fs;
        if (withZlib) {
            zm = new zlibm();
            list.slots[ModulesList::slotZlib] = zm;
        }
        fs->initialize(&list);
        if (zm) zm->initialize(&list);
        ModulesList::setBase(&list);
    }
    // Leaves no current registry and destroys the modules.
    void removeModules() {
        ModulesList::setBase(nullptr);
        if (zm) zm->destroy();
        if (fs) fs->destroy();
    }

    ModulesList list;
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
