// Generated member list: do not edit by hand.
//
// Every keyword group of the script language as one tokenizer. Each render
// instance builds its own before any script runs; afterwards it is only read.
#pragma once

#include "core/dlister.h"
#include "script/tokenizer.h"

class ScriptTokens {
public:
    ScriptTokens();
    ~ScriptTokens();
    ScriptTokens(const ScriptTokens&) = delete;
    ScriptTokens& operator=(const ScriptTokens&) = delete;

    // The set-up tokenizers in registration order (command-reference walks
    // hand on only those with a group name).
    const dlister<TokenizerLazy>& registeredList() const { return registered; }

    TokenizerLazy w_commands;
    TokenizerLazy w_deprec_cmds;
    TokenizerLazy s_renderModes;
    TokenizerLazy s_group_cmds;
    TokenizerLazy s_grouplink_cmds;
    TokenizerLazy s_mesh_tags;
    TokenizerLazy s_instance_transformers;
    TokenizerLazy s_mat_attribs;
    TokenizerLazy s_shapes;
    TokenizerLazy s_surfaces;
    TokenizerLazy s_outforms;
    TokenizerLazy s_cams;
    TokenizerLazy s_bmps;
    TokenizerLazy s_outputChannels;
    TokenizerLazy s_backs;
    TokenizerLazy s_textures;
    TokenizerLazy s_mappings;
    TokenizerLazy s_posts;
    TokenizerLazy s_lights;
    TokenizerLazy s_light_ops;
    TokenizerLazy s_blends;
    TokenizerLazy s_envs;
    TokenizerLazy s_obsts;
    TokenizerLazy s_aalias;
    TokenizerLazy s_aa;
    TokenizerLazy s_pxservs;
    TokenizerLazy s_screen_splits;
    TokenizerLazy s_mat_textures;
    TokenizerLazy s_mtex_attribs;
    TokenizerLazy s_mtex_mappings;
    TokenizerLazy s_autophs;
    TokenizerLazy s_pixel_filters;
    TokenizerLazy s_tone_mappers;
    TokenizerLazy s_ztone_mappers;
    TokenizerLazy s_dither;
    TokenizerLazy s_fiberpack_params;
    TokenizerLazy s_mesh_exporters;
    TokenizerLazy s_mesh_ops;
    TokenizerLazy s_mesh_vmap_grab;
    TokenizerLazy s_infos;
    TokenizerLazy s_class_postfix;
    TokenizerLazy s_if_postfix;
    TokenizerLazy s_else_postfix;
    TokenizerLazy s_data_types;
    TokenizerLazy s_raycast;
    TokenizerLazy s_instanceAddAttribs;
    TokenizerLazy s_previewer_cmds;
    TokenizerLazy s_octree_cmds;
    TokenizerLazy s_shapeSel_ops;
    TokenizerLazy s_portal_ops;
    TokenizerLazy s_portal_types;
    TokenizerLazy s_opencl_cmds;
    TokenizerLazy s_gpgpu_cmds;
    TokenizerLazy s_meshes;
    TokenizerLazy s_materials;
    TokenizerLazy s_shaderNodes;
    TokenizerLazy s_surfaceOps;
    TokenizerLazy s_bitmapop;
    TokenizerLazy s_vertex_map_types;
    TokenizerLazy s_vertex_map_ops;
    TokenizerLazy s_physky_lights;
    TokenizerLazy s_shobs;
    TokenizerLazy s_shobops;
    TokenizerLazy s_net_cmds;
    TokenizerLazy s_platform_cmds;
    TokenizerLazy s_view_cmds;
    TokenizerLazy s_pm_cmds;
    TokenizerLazy s_fg_cmds;
    TokenizerLazy s_lght_cmds;
    TokenizerLazy s_lw_mesh_options;
    TokenizerLazy s_lw_cmds;
    TokenizerLazy s_tds_cmds;
    TokenizerLazy s_meshopt_cmds;
    TokenizerLazy s_sett_cmds;
    TokenizerLazy s_file_cmds;
    TokenizerLazy s_tonemap_sets;
    TokenizerLazy s_anims;
    TokenizerLazy s_animobs;
    TokenizerLazy s_mems;
    TokenizerLazy s_render_infos;
    TokenizerLazy parser_functions;
    TokenizerLazy parser_coordsys_methods;
    TokenizerLazy parser_axes_methods;
    TokenizerLazy parser_vector_methods;
    TokenizerLazy parser_string_methods;
    TokenizerLazy parser_bitmap_methods;
    TokenizerLazy parser_array_methods;

private:
    dlister<TokenizerLazy> registered;
};
