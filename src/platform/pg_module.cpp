// The windowing module of the module registry, tying the platform root's lifetime to it.
#include "platform/pg_module.h"

#include <cstring>

#include "platform/mult_base.h"
#include "platform/pg_string.h"
#include "platform/tests/multip_tester.h"

int PGModule::initialize(ModulesList* list) {
    init();
    registry = list;
    return 1;
}

// The module has to be on the heap, and the caller's pointer is dead on return.
void PGModule::destroy() {
    MultExit();
    delete this;
}

const char* PGModule::name() {
    return "pgui";
}

// The buffer must have room for 1024 bytes, whatever the length of the text. With no root,
// rootName stays null and adds nothing, leaving "GUI abstraction layer ()".
const char* PGModule::description(char* buffer) {
    pgString text("GUI abstraction layer (");
    pgString rootName;
    if (MultBase* root = MultGetNativeBase()) root->nameExtended(rootName);
    text += rootName.get();
    text += ")";
    text.copyTo(buffer, 1024);
    return buffer;
}

MultBase* PGModule::getNativeBase() {
    return MultGetNativeBase();
}

int PGModule::runTest(PGTextStream& out, EasyThreadsGroup& group, int id) {
    MultipTester tester(out, group);
    return tester.test(id);
}

// May be called repeatedly: MultInit keeps a root that already exists.
int PGModule::init() {
    MultInit();
    return 1;
}

void PGModule::exit() {
    MultExit();
}
