// Every keyword table of the script language: NULL-terminated arrays of C strings.
// A keyword's number is its 1-based place; "" keeps its number but is never matched.
#pragma once

#include <cstdint>

#include "script/command_numbers.h"

// The main command table: mainCommandCount words, then the null end.
extern char const* __w_commands[mainCommandCount + 1];
// From here on the arrays are declared without a bound, so sizeof cannot be applied to them in a
// file that sees only this header. A reader has to walk to the null end.
extern char const* __w_deprec_cmds[];
extern char const* __deprec_replacement[];
// A single number, not a table. Its definition has to use this exact type, and including this
// header there lets the compiler check it.
extern int64_t __deprec_size;

// The word with number n stands at index n - 1: in { "a", "", "b", NULL } the number of "b" is 3
// and its index 2. A word inserted in the middle renumbers those after it, while one added just
// before the null leaves the others alone.
extern char const* __s_shapes[];
extern char const* __s_surfaces[];
extern char const* __s_shaderNodes[];
extern char const* __s_materials[];
extern char const* __s_surfaceOps[];
extern char const* __s_mat_attribs[];
extern char const* __s_mat_textures[];
extern char const* __s_mtex_attribs[];
extern char const* __s_mtex_mappings[];
extern char const* __s_textures[];
extern char const* __s_mappings[];
extern char const* __s_blends[];
extern char const* __s_backs[];
extern char const* __s_envs[];
extern char const* __s_lights[];
extern char const* __s_physky_lights[];
extern char const* __s_light_ops[];
extern char const* __s_cams[];
extern char const* __s_bmps[];
extern char const* __s_bitmapop[];
extern char const* __s_meshes[];
extern char const* __s_mesh_tags[];
extern char const* __s_mesh_ops[];
extern char const* __s_mesh_vmap_grab[];
extern char const* __s_mesh_exporters[];
extern char const* __s_meshopt_cmds[];
extern char const* __s_vertex_map_types[];
extern char const* __s_vertex_map_ops[];
extern char const* __s_obsts[];
extern char const* __s_group_cmds[];
extern char const* __s_grouplink_cmds[];
extern char const* __s_instance_transformers[];
extern char const* __s_instanceAddAttribs[];
extern char const* __s_fiberpack_params[];
extern char const* __s_shobs[];
extern char const* __s_shobops[];
extern char const* __s_portal_ops[];
extern char const* __s_portal_types[];
extern char const* __s_shapeSel_ops[];
// Any other declaration of these tables has to say [] as well. Written as char const** it could
// still link, but would read the first entry as the address of the table.
extern char const* __s_anims[];
extern char const* __s_animobs[];
extern char const* __s_sett_cmds[];
extern char const* __s_renderModes[];
extern char const* __s_aa[];
extern char const* __s_aalias[];
extern char const* __s_autophs[];
extern char const* __s_pxservs[];
extern char const* __s_screen_splits[];
extern char const* __s_pixel_filters[];
extern char const* __s_tone_mappers[];
extern char const* __s_ztone_mappers[];
extern char const* __s_tonemap_sets[];
extern char const* __s_dither[];
extern char const* __s_outforms[];
extern char const* __s_outputChannels[];
extern char const* __s_posts[];
extern char const* __s_view_cmds[];
extern char const* __s_previewer_cmds[];
extern char const* __s_raycast[];
extern char const* __s_octree_cmds[];
extern char const* __s_opencl_cmds[];
extern char const* __s_gpgpu_cmds[];
extern char const* __s_pm_cmds[];
extern char const* __s_fg_cmds[];
extern char const* __s_lght_cmds[];
extern char const* __s_lw_cmds[];
extern char const* __s_lw_mesh_options[];
extern char const* __s_tds_cmds[];
extern char const* __s_file_cmds[];
// The const covers the characters, not the pointers: an entry can be assigned to, and the change
// is seen wherever the table is used.
extern char const* __s_infos[];
extern char const* __s_platform_cmds[];
extern char const* __s_net_cmds[];
extern char const* __s_mems[];
extern char const* __s_render_infos[];
extern char const* __s_data_types[];
extern char const* __s_class_postfix[];
extern char const* __s_if_postfix[];
extern char const* __s_else_postfix[];
// The prefix changes here but the form does not: the same walk to the null end works for these
// tables.
extern char const* __parser_vector_methods[];
extern char const* __parser_axes_methods[];
extern char const* __parser_coordsys_methods[];
extern char const* __parser_string_methods[];
extern char const* __parser_array_methods[];
extern char const* __parser_bitmap_methods[];
extern char const* __parser_functions[];
