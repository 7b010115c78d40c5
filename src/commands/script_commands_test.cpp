// The command table the commands register with the dispatch: every command of the main command
// table has exactly one row, spelled as the keyword table spells it, and retired numbers none.
#include "commands/script_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "instance/command_handlers.h"
#include "script/keyword_tables.h"

namespace {

TEST(ScriptCommandTable, OneRowPerNamedCommandInTheKeywordTable) {
    const ScriptCommandEntry* rows = nullptr;
    const int count = scriptCommandRows(&rows);
    ASSERT_NE(rows, nullptr);
    int rowsById[mainCommandCount + 1] = {};
    for (int i = 0; i < count; ++i) {
        const ScriptCommandEntry& row = rows[i];
        ASSERT_TRUE(row.id >= 1 && row.id <= mainCommandCount) << row.word << " " << row.id;
        EXPECT_NE(row.handler, nullptr) << row.word;
        EXPECT_STREQ(row.word, __w_commands[row.id - 1]) << "row of command " << row.id;
        ++rowsById[row.id];
    }
    int named = 0;
    for (int id = 1; id <= mainCommandCount; ++id) {
        const bool live = *__w_commands[id - 1] != '\0';
        named += live;
        EXPECT_EQ(rowsById[id], live ? 1 : 0) << "command " << id << " '" << __w_commands[id - 1] << "'";
    }
    EXPECT_EQ(count, named);
}

TEST(ScriptCommandTable, RegistrationHandsEveryRowToTheDispatch) {
    registerScriptCommands();
    ASSERT_TRUE(scriptCommandsRegistered());
    const ScriptCommandEntry* rows = nullptr;
    const int count = scriptCommandRows(&rows);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(scriptCommandHandler(rows[i].id), rows[i].handler) << rows[i].word;
    for (int id : {0, 6, 7, 32, 120, 159, -1})
        EXPECT_EQ(scriptCommandHandler(id), nullptr) << id;
}

} // namespace
