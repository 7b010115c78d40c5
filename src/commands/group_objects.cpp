// Objects the scene-description commands make in, or take from, the current object group.
#include "commands/group_objects.h"

#include <string>

#include "script/nesting_budget.h"

// The nesting passed in is that of the object to be wrapped: one level below the limit may still
// be wrapped, a chain at the limit may not.
bool chainRoomLeft(VornScriptParser& p, int nesting, const char* what) {
    if (nesting < NestingBudget::maxLevels) return true;
    p.throwError(
        (std::string(what) + " nested more than " + std::to_string(NestingBudget::maxLevels) + " levels deep")
            .c_str());
    return false;
}

void* groupStorage(VornScriptParser& p, size_t size, size_t alignment) {
    ObjectHolder* group = p.currentHolder();
    if (!group) {
        p.throwError("No current object group");
        return nullptr;
    }
    // The group's alignment is only ever raised: 8 with a type needing 16 asks for 16, while 16
    // with a type needing 8 stays 16.
    int align = group->content.getAlignment();
    if (static_cast<size_t>(align) < alignment) align = static_cast<int>(alignment);
    void* memory = group->content.allocAligned(size, align);
    if (!memory) p.throwError(ParseError::NoMemory);
    return memory;
}
