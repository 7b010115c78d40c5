/*
 * Pins the keyword numbering of ScriptTokens: the number a word resolves to, the numbers that are
 * retired, and the order in which the tokenizers are registered. A number is the word's slot in
 * its static table plus one, which leaves 0 to mean no match. The kExpected table has one row per
 * tokenizer and drives the structural tests; the sample tests state literal numbers instead. The
 * fixture tests share one ScriptTokens and only read it, while the lifetime test builds and
 * destroys its own and then looks at the static tables.
 */
#include "script/script_tokens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "script/keyword_tables.h"

namespace {

// The readers turn a word into lower case before the lookup.
std::string lowered(const char* word) {
    std::string s = word;
    // Changes only the ASCII letters A to Z, whatever the locale; digits, underscores and other
    // bytes pass through. 'R' is 17 past 'A', so it becomes 'a' + 17, which is 'r'.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Looks a word up the way a reader does, lowering it first, and returns its number counted from 1,
// or 0 when the table has no such word.
unsigned long lookupAnyCase(TokenizerLazy& t, const char* word) {
    // The lowered string is a temporary that lives until the end of this full expression, so the
    // pointer from c_str() stays valid for the whole call.
    return t.tokenize(lowered(word).c_str(), 0);
}

// Every member: its group name, registration place, slots and named slots.
struct Expected {
    // A pointer to member rather than an address, so that the table can be constant data and be
    // applied to whichever ScriptTokens instance a test holds.
    TokenizerLazy ScriptTokens::*member;
    // Used only in failure messages; the group name cannot serve there because some rows have
    // none.
    const char* name;
    // Null for a tokenizer without a group name. Those are the eleven rows registered at places 77
    // to 87.
    const char* group;
    // Counted from 1, so place 1 is the head of the registered list.
    size_t registration;
    // Includes the empty slots of retired numbers but not the null that ends the table, so it is
    // also the highest number the table can give.
    size_t slots;
    // Slots that hold a word. The difference from slots is the count of retired numbers: s_obsts
    // has 5 slots and 2 words, so 3 numbers (1, 2 and 4) are retired.
    size_t named;
};

// Rows follow the declaration order of the members, not the registration order. A new tokenizer
// needs a row here, and the literal 87 in the tests below has to grow with it; a new keyword
// changes the last two numbers of its row.
const Expected kExpected[] = {
    {&ScriptTokens::w_commands, "w_commands", "cmd", 1, 158, 105},
    {&ScriptTokens::w_deprec_cmds, "w_deprec_cmds", nullptr, 77, 150, 150},
    {&ScriptTokens::s_renderModes, "s_renderModes", "renderModes", 4, 2, 2},
    {&ScriptTokens::s_group_cmds, "s_group_cmds", "groupOps", 2, 10, 10},
    {&ScriptTokens::s_grouplink_cmds, "s_grouplink_cmds", "groupLinkTypes", 3, 4, 4},
    {&ScriptTokens::s_mesh_tags, "s_mesh_tags", "meshTag", 26, 17, 14},
    {&ScriptTokens::s_instance_transformers, "s_instance_transformers", "instanceTransformer", 18, 14, 14},
    {&ScriptTokens::s_mat_attribs, "s_mat_attribs", "materialAttrib", 23, 34, 27},
    {&ScriptTokens::s_shapes, "s_shapes", "shape", 40, 35, 33},
    {&ScriptTokens::s_surfaces, "s_surfaces", "surface", 39, 102, 70},
    {&ScriptTokens::s_outforms, "s_outforms", "outputFormats", 32, 8, 7},
    {&ScriptTokens::s_cams, "s_cams", "camera", 12, 14, 14},
    {&ScriptTokens::s_bmps, "s_bmps", "bitmaps", 9, 12, 12},
    {&ScriptTokens::s_outputChannels, "s_outputChannels", "outputChannels", 10, 34, 18},
    {&ScriptTokens::s_backs, "s_backs", "background", 8, 12, 8},
    {&ScriptTokens::s_textures, "s_textures", "Texture", 43, 6, 6},
    {&ScriptTokens::s_mappings, "s_mappings", "mapping", 25, 4, 4},
    {&ScriptTokens::s_posts, "s_posts", "postProcessor", 37, 23, 21},
    {&ScriptTokens::s_lights, "s_lights", "light", 21, 48, 48},
    {&ScriptTokens::s_light_ops, "s_light_ops", "lightOps", 22, 1, 1},
    {&ScriptTokens::s_blends, "s_blends", "blend", 11, 7, 6},
    {&ScriptTokens::s_envs, "s_envs", "environment", 14, 3, 3},
    {&ScriptTokens::s_obsts, "s_obsts", "objectSet", 33, 5, 2},
    {&ScriptTokens::s_aalias, "s_aalias", "aaModeOld", 6, 6, 6},
    {&ScriptTokens::s_aa, "s_aa", "aaMode", 5, 11, 11},
    {&ScriptTokens::s_pxservs, "s_pxservs", "pixelServer", 38, 8, 8},
    {&ScriptTokens::s_screen_splits, "s_screen_splits", "screenSplit", 41, 5, 5},
    {&ScriptTokens::s_mat_textures, "s_mat_textures", "materialTexture", 24, 9, 9},
    {&ScriptTokens::s_mtex_attribs, "s_mtex_attribs", "metatextureAttrib", 30, 9, 9},
    {&ScriptTokens::s_mtex_mappings, "s_mtex_mappings", "metatextureMapping", 31, 10, 10},
    {&ScriptTokens::s_autophs, "s_autophs", "autoPhoton", 7, 6, 4},
    {&ScriptTokens::s_pixel_filters, "s_pixel_filters", "pixelFilter", 36, 8, 8},
    {&ScriptTokens::s_tone_mappers, "s_tone_mappers", "toneMapper", 42, 13, 11},
    {&ScriptTokens::s_ztone_mappers, "s_ztone_mappers", "ztoneMapper", 44, 3, 3},
    {&ScriptTokens::s_dither, "s_dither", "dither", 13, 4, 4},
    {&ScriptTokens::s_fiberpack_params, "s_fiberpack_params", "fiberpackParams", 15, 2, 2},
    {&ScriptTokens::s_mesh_exporters, "s_mesh_exporters", "meshExport", 27, 3, 3},
    {&ScriptTokens::s_mesh_ops, "s_mesh_ops", "meshOperations", 28, 20, 20},
    {&ScriptTokens::s_mesh_vmap_grab, "s_mesh_vmap_grab", "meshVertexmapGrab", 29, 3, 3},
    {&ScriptTokens::s_infos, "s_infos", "infos", 16, 13, 12},
    {&ScriptTokens::s_class_postfix, "s_class_postfix", nullptr, 78, 1, 1},
    {&ScriptTokens::s_if_postfix, "s_if_postfix", nullptr, 79, 1, 1},
    {&ScriptTokens::s_else_postfix, "s_else_postfix", nullptr, 80, 1, 1},
    {&ScriptTokens::s_data_types, "s_data_types", "datatype", 45, 7, 7},
    {&ScriptTokens::s_raycast, "s_raycast", "rayCast", 47, 7, 7},
    {&ScriptTokens::s_instanceAddAttribs, "s_instanceAddAttribs", "instanceAddAttribs", 46, 3, 3},
    {&ScriptTokens::s_previewer_cmds, "s_previewer_cmds", "previewCmds", 48, 18, 18},
    {&ScriptTokens::s_octree_cmds, "s_octree_cmds", "octreeCmds", 49, 7, 7},
    {&ScriptTokens::s_shapeSel_ops, "s_shapeSel_ops", "shapeSelectionOps", 50, 1, 1},
    {&ScriptTokens::s_portal_ops, "s_portal_ops", "portalOps", 51, 3, 3},
    {&ScriptTokens::s_portal_types, "s_portal_types", "portalTypes", 52, 2, 2},
    {&ScriptTokens::s_opencl_cmds, "s_opencl_cmds", "openClCmds", 53, 4, 4},
    {&ScriptTokens::s_gpgpu_cmds, "s_gpgpu_cmds", "gpGpuCmds", 54, 10, 10},
    {&ScriptTokens::s_meshes, "s_meshes", "meshInitializers", 55, 5, 5},
    {&ScriptTokens::s_materials, "s_materials", "materialInitializers", 56, 2, 2},
    {&ScriptTokens::s_shaderNodes, "s_shaderNodes", "shaderNodes", 57, 17, 17},
    {&ScriptTokens::s_surfaceOps, "s_surfaceOps", "surfaceOperations", 58, 2, 2},
    {&ScriptTokens::s_bitmapop, "s_bitmapop", "bitmapOp", 59, 21, 21},
    {&ScriptTokens::s_vertex_map_types, "s_vertex_map_types", "vertexMapTypes", 73, 2, 2},
    {&ScriptTokens::s_vertex_map_ops, "s_vertex_map_ops", "vertexMapOps", 74, 4, 4},
    {&ScriptTokens::s_physky_lights, "s_physky_lights", "phySkyLights", 60, 4, 4},
    {&ScriptTokens::s_shobs, "s_shobs", "miscSharedObjects", 34, 5, 5},
    {&ScriptTokens::s_shobops, "s_shobops", "miscSharedObjectOpetarions", 35, 4, 4},
    {&ScriptTokens::s_net_cmds, "s_net_cmds", "net", 61, 2, 2},
    {&ScriptTokens::s_platform_cmds, "s_platform_cmds", "platform", 62, 3, 3},
    {&ScriptTokens::s_view_cmds, "s_view_cmds", "view", 63, 22, 18},
    {&ScriptTokens::s_pm_cmds, "s_pm_cmds", "photonMap", 64, 32, 31},
    {&ScriptTokens::s_fg_cmds, "s_fg_cmds", "finalGather", 65, 28, 28},
    {&ScriptTokens::s_lght_cmds, "s_lght_cmds", "lightOptions", 66, 6, 6},
    {&ScriptTokens::s_lw_mesh_options, "s_lw_mesh_options", "lightWaveMeshOptions", 67, 10, 8},
    {&ScriptTokens::s_lw_cmds, "s_lw_cmds", "lightWave", 68, 37, 37},
    {&ScriptTokens::s_tds_cmds, "s_tds_cmds", "treeds", 69, 2, 1},
    {&ScriptTokens::s_meshopt_cmds, "s_meshopt_cmds", "meshOptions", 70, 10, 10},
    {&ScriptTokens::s_sett_cmds, "s_sett_cmds", "settings", 17, 50, 45},
    {&ScriptTokens::s_file_cmds, "s_file_cmds", "fileCommands", 19, 11, 11},
    {&ScriptTokens::s_tonemap_sets, "s_tonemap_sets", "toneMapSet", 20, 6, 3},
    {&ScriptTokens::s_anims, "s_anims", "animOperations", 71, 4, 4},
    {&ScriptTokens::s_animobs, "s_animobs", "animObjectAttributesSet", 72, 24, 24},
    {&ScriptTokens::s_mems, "s_mems", "memCmds", 75, 5, 5},
    {&ScriptTokens::s_render_infos, "s_render_infos", "renderInfosStringFormat", 76, 38, 37},
    {&ScriptTokens::parser_functions, "parser_functions", nullptr, 87, 41, 41},
    {&ScriptTokens::parser_coordsys_methods, "parser_coordsys_methods", nullptr, 81, 5, 5},
    {&ScriptTokens::parser_axes_methods, "parser_axes_methods", nullptr, 82, 10, 10},
    {&ScriptTokens::parser_vector_methods, "parser_vector_methods", nullptr, 83, 10, 10},
    {&ScriptTokens::parser_string_methods, "parser_string_methods", nullptr, 84, 1, 1},
    {&ScriptTokens::parser_bitmap_methods, "parser_bitmap_methods", nullptr, 85, 1, 1},
    {&ScriptTokens::parser_array_methods, "parser_array_methods", nullptr, 86, 1, 1},
};

// Building all the tokenizers once is enough for the whole suite because the tests only look
// things up. A test that changed the shared instance would make the others depend on the order in
// which they run.
class ScriptTokensTest : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, not before each test.
    static void SetUpTestSuite() { tokens = new ScriptTokens; }
    static void TearDownTestSuite() {
        delete tokens;
        // Leaves no dangling pointer behind if the suite is set up again in the same process, as
        // happens with repeated runs.
        tokens = nullptr;
    }
    static ScriptTokens* tokens;
};
// A static member that is not inline needs this one definition outside the class; it stays null
// until the suite is set up.
ScriptTokens* ScriptTokensTest::tokens = nullptr;

TEST_F(ScriptTokensTest, EveryTableHasItsSlotCountsAndGroupName) {
    // Catches a row added or dropped here; the list count in RegistrationOrder ties the same 87 to
    // what ScriptTokens really registers.
    ASSERT_EQ(sizeof(kExpected) / sizeof(kExpected[0]), 87u);
    for (const Expected& e : kExpected) {
        TokenizerLazy& t = tokens->*e.member;
        // Adds the member's name to any failure inside this iteration, since the expectations
        // below would otherwise look alike for all rows.
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(t.isBuilt());
        // The lookups here pass lowered words, which can match only if the tokenizer keeps its
        // keys in lower case.
        EXPECT_TRUE(t.isLowercase());
        EXPECT_EQ(t.tableSize(), e.slots);
        EXPECT_EQ(t.count(), e.named);
        // Without a group the pointer itself must be null; an empty string would fail. Walks over
        // the registered list use the group name to decide what to hand on.
        if (e.group)
            EXPECT_STREQ(t.groupName(), e.group);
        else
            EXPECT_EQ(t.groupName(), nullptr);
    }
}

TEST_F(ScriptTokensTest, RegistrationOrder) {
    const dlister<TokenizerLazy>& list = tokens->registeredList();
    // Fatal on purpose: with a different count the places compared below would mean nothing.
    ASSERT_EQ(list.count(), 87u);
    // Starts as all nulls, so a place the walk does not reach fails the comparison instead of
    // reading an undefined pointer.
    const TokenizerLazy* order[87] = {};
    size_t n = 0;
    // The n < 87 bound keeps the walk inside the array even if the links hold more nodes than
    // count() reports.
    for (auto* node = list.head(); node && n < 87; node = node->next)
        order[n++] = node->item;
    // Compares addresses, so the list must refer to the members themselves and not to copies. For
    // example, s_renderModes has place 4 and must be found in order[3].
    for (const Expected& e : kExpected)
        EXPECT_EQ(order[e.registration - 1], &(tokens->*e.member)) << e.name;
    // Group names keep their letter case, unlike the keywords, so they are compared exactly as
    // spelled.
    EXPECT_STREQ(list.head()->item->groupName(), "cmd");
    EXPECT_STREQ(tokens->s_textures.groupName(), "Texture");
    EXPECT_STREQ(tokens->s_shobops.groupName(), "miscSharedObjectOpetarions");
}

// Every live entry is found at its own place in any letter case, and no
// lookup ever produces a retired number.
TEST_F(ScriptTokensTest, EveryKeywordResolvesToItsPlaceAndRetiredNumbersNeverAppear) {
    for (const Expected& e : kExpected) {
        TokenizerLazy& t = tokens->*e.member;
        SCOPED_TRACE(e.name);
        const char** table = t.table();
        // The table ends with a null pointer, while a retired number is an empty string in the
        // middle. Keeping that slot is what lets the words after it hold on to their numbers.
        for (size_t i = 0; table[i]; ++i) {
            if (!table[i][0]) continue;
            std::string upper = table[i];
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            // Slot 0 gives number 1. A word standing in two slots of one table would fail here,
            // because one lookup cannot return both numbers.
            EXPECT_EQ(lookupAnyCase(t, table[i]), i + 1) << table[i];
            EXPECT_EQ(lookupAnyCase(t, upper.c_str()), i + 1) << upper;
        }
        // The opposite direction: goes through the sorted index the lookup uses and checks that
        // each entry leads back to a live slot with the same word.
        for (size_t i = 0; i < t.count(); ++i) {
            unsigned long id = t.sortedAt(i)->value;
            // Must be fatal, because the next line indexes the table with id - 1 and a number
            // outside the table would read past its bounds.
            ASSERT_TRUE(t.isLiveNumber(static_cast<long>(id))) << id;
            // The table keeps the mixed-case spelling and the index the lower-case one, so the
            // table's word is lowered before comparing.
            EXPECT_EQ(lowered(table[id - 1]), t.sortedAt(i)->key.ptr);
        }
        // An empty word must not match the empty slot of a retired number.
        EXPECT_EQ(t.tokenize("", 0), 0u);
    }
}

TEST_F(ScriptTokensTest, MainCommands) {
    TokenizerLazy& cmd = tokens->w_commands;
    for (const char* w : {"render", "RENDER", "Render", "rEnDeR"})
        EXPECT_EQ(lookupAnyCase(cmd, w), 3u) << w;
    // A command may also be written as its number in brackets; such a number
    // counts only when it names a live command.
    EXPECT_TRUE(cmd.isLiveNumber(3));
    // A sample of the retired numbers; the row for w_commands implies 158 - 105 = 53 of them.
    for (long retired :
         {6L, 7L, 32L, 45L, 56L, 62L, 63L, 79L, 93L, 96L, 101L, 104L, 108L, 111L, 117L, 135L, 153L})
        EXPECT_FALSE(cmd.isLiveNumber(retired)) << retired;
    // One past the last slot, 158, so the upper bound of the number check is covered as well.
    EXPECT_FALSE(cmd.isLiveNumber(159));

    // Literal numbers catch what the walk over the table cannot: that walk takes the expected
    // number from the table itself, so inserting a word and shifting the later ones would still
    // pass there. The samples run from the first slot, rem, to the last, method.
    struct {
        const char* word;
        unsigned long id;
    } samples[] = {
        {"rem", 1},         {"objectAdd", 2}, {"echo", 5},          {"variable", 8},   {"w2", 30},
        {"vorn", 31},       {"view", 33},     {"lightOp", 44},      {"fg", 46},        {"lopt", 57},
        {"stop", 61},       {"reset", 64},    {"help", 76},         {"gpGpu", 78},     {"meshOp", 80},
        {"include", 92},    {"pause", 94},    {"tds", 97},          {"material", 102}, {"shObOp", 105},
        {"portalAdd", 107}, {"string", 112},  {"fiberPackOp", 116}, {"function", 154}, {"method", 158}};
    for (const auto& s : samples)
        EXPECT_EQ(lookupAnyCase(cmd, s.word), s.id) << s.word;
}

TEST_F(ScriptTokensTest, DeprecatedCommandsAndHints) {
    TokenizerLazy& dep = tokens->w_deprec_cmds;
    EXPECT_EQ(lookupAnyCase(dep, "vecaxismult"), 1u);
    EXPECT_EQ(lookupAnyCase(dep, "bitmapPixelCompression"), 46u);
    EXPECT_EQ(lookupAnyCase(dep, "loadGis"), 124u);
    EXPECT_EQ(lookupAnyCase(dep, "phySkyParam"), 125u);
    EXPECT_EQ(lookupAnyCase(dep, "end_of_multiline"), 150u);
    // A current main command must not be found among the deprecated ones.
    EXPECT_EQ(lookupAnyCase(dep, "render"), 0u);

    // Equals the 124 hint texts counted below plus the null that ends them. The word table is
    // longer, with 150 entries, so numbers from 125 (phySkyParam) to 150 have no hint text, and
    // code that fetches a hint must check the number first.
    EXPECT_EQ(__deprec_size, 125);
    size_t hints = 0;
    while (__deprec_replacement[hints])
        ++hints;
    EXPECT_EQ(hints, 124u);
    // The hint for command number n stands at n - 1; the subtraction is written out so that the
    // command number stays readable. Number 1 is vecaxismult, and number 124, loadGis, leads to
    // "fg load".
    EXPECT_STREQ(__deprec_replacement[1 - 1], "vector <vector>=<vector>*<axis>");
    EXPECT_STREQ(__deprec_replacement[88 - 1], "sett logFile");
    EXPECT_STREQ(__deprec_replacement[89 - 1], "sett logFile");
    EXPECT_STREQ(__deprec_replacement[95 - 1], "group add;group attachSet");
    EXPECT_STREQ(__deprec_replacement[109 - 1], "sett imageSamplerMultiPass");
    EXPECT_STREQ(__deprec_replacement[124 - 1], "fg load");
}

TEST_F(ScriptTokensTest, SubKeywordSamples) {
    // Several samples are the last slot of their table, such as uvColors at 102 of 102, so a word
    // added or removed anywhere before them shows up as a changed number.
    struct {
        TokenizerLazy ScriptTokens::*member;
        const char* word;
        unsigned long id;
    } samples[] = {
        {&ScriptTokens::s_shapes, "Sphere", 2},
        {&ScriptTokens::s_shapes, "dIntTriangleSs", 35},
        {&ScriptTokens::s_surfaces, "uvColors", 102},
        {&ScriptTokens::s_surfaces, "fromShader", 5},
        {&ScriptTokens::s_surfaces, "pmmcShaded", 85},
        {&ScriptTokens::s_obsts, "function", 3},
        {&ScriptTokens::s_obsts, "mesh", 5},
        {&ScriptTokens::s_lights, "far", 48},
        {&ScriptTokens::s_mat_attribs, "texture", 34},
        {&ScriptTokens::s_backs, "directionsMap", 12},
        {&ScriptTokens::s_sett_cmds, "debugExecute", 50},
        {&ScriptTokens::s_sett_cmds, "renderInfo", 33},
        {&ScriptTokens::s_outputChannels, "rgba", 33},
        {&ScriptTokens::s_outputChannels, "preview", 34},
        {&ScriptTokens::s_outputChannels, "norm", 23},
        {&ScriptTokens::s_tonemap_sets, "ray", 2},
        {&ScriptTokens::s_tonemap_sets, "edge", 4},
        {&ScriptTokens::s_tonemap_sets, "z", 6},
        {&ScriptTokens::s_outforms, "jpg", 7},
        {&ScriptTokens::s_render_infos, "cpu", 38},
        {&ScriptTokens::s_render_infos, "fileFormat", 20},
        {&ScriptTokens::s_lw_cmds, "sceneParse", 37},
        {&ScriptTokens::s_tds_cmds, "sceneLoad", 2},
        {&ScriptTokens::s_if_postfix, "else", 1},
        {&ScriptTokens::s_else_postfix, "if", 1},
        {&ScriptTokens::s_class_postfix, "extends", 1},
        {&ScriptTokens::s_data_types, "reference", 7},
        {&ScriptTokens::parser_functions, "rand", 1},
        {&ScriptTokens::parser_functions, "coordSysEnu", 41},
        {&ScriptTokens::parser_vector_methods, "gray", 10},
        {&ScriptTokens::parser_axes_methods, "untransform", 10},
        {&ScriptTokens::parser_coordsys_methods, "origin", 5},
        {&ScriptTokens::parser_string_methods, "parse", 1},
        {&ScriptTokens::parser_bitmap_methods, "size", 1},
        {&ScriptTokens::parser_array_methods, "size", 1},
    };
    for (const auto& s : samples)
        EXPECT_EQ(lookupAnyCase(tokens->*s.member, s.word), s.id) << s.word;

    // Retired numbers per table, filled up to six with zeros. For s_sett_cmds, s_obsts and
    // s_shapes the lists are complete: s_sett_cmds has 50 slots and 45 words, and 5 numbers are
    // listed.
    struct {
        TokenizerLazy ScriptTokens::*member;
        const char* name;
        long numbers[6];
    } retired[] = {
        {&ScriptTokens::s_sett_cmds, "sett", {7, 20, 26, 31, 32, 0}},
        {&ScriptTokens::s_surfaces, "surfaces", {6, 9, 53, 84, 91, 94}},
        {&ScriptTokens::s_outputChannels, "channels", {10, 22, 24, 28, 32, 0}},
        {&ScriptTokens::s_obsts, "objectSet", {1, 2, 4, 0}},
        {&ScriptTokens::s_shapes, "shapes", {16, 21, 0}},
    };
    for (const auto& r : retired)
        for (long n : r.numbers) {
            // Zero is only padding, as numbers start at 1.
            if (n) {
                EXPECT_FALSE((tokens->*r.member).isLiveNumber(n)) << r.name << " " << n;
            }
        }
}

// Member names are looked up as written: only the lower-case form matches.
TEST_F(ScriptTokensTest, MemberNamesMatchOnlyInLowerCase) {
    // Calls tokenize directly, without lowered(), to show that the tokenizer itself does not fold
    // case; that is left to the caller.
    EXPECT_EQ(tokens->parser_vector_methods.tokenize("length", 0), 5u);
    EXPECT_EQ(tokens->parser_vector_methods.tokenize("Length", 0), 0u);
}

// A plain TEST, because it needs instances that are destroyed while it runs, not the one the
// fixture shares.
TEST(ScriptTokensLifetime, RepeatedInstancesLeaveTheStaticTablesUntouched) {
    for (int i = 0; i < 3; ++i) {
        // Destroyed at the end of each pass, so the second and third instances are built from
        // tables an earlier one has already used and released.
        auto tokens = std::make_unique<ScriptTokens>();
        EXPECT_EQ(lookupAnyCase(tokens->w_commands, "objectAdd"), 2u);
    }
    // The capital A would be lost if building the lower-case keys wrote into the static table
    // instead of a copy. That would also affect other instances, since they share these tables.
    EXPECT_STREQ(__w_commands[1], "objectAdd");
    EXPECT_STREQ(__s_textures[0], "color");
    // Index 9 is the last of the ten slots, so the end of a table is checked as well as its start.
    EXPECT_STREQ(__s_mtex_mappings[9], "fishEyeDirection");
}

} // namespace
