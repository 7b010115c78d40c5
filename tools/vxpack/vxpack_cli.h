// The vxpack command line:
//   vxpack OUT.vx [options] NAME=PATH [options] NAME=PATH ...
// Options apply to the NAME=PATH that follows them:
//   -z        store zlib-compressed        -x        store LZMA-compressed
//   -s        scramble the data            -n        scramble the stored name
//   -k KEY    key value of a scrambled entry (default: derived from the name)
//   -L LEVEL  zlib level 0..9
// NAME is the entry's path inside the archive ("sky/data.bin"), PATH the file.
#pragma once

// Returns 0 on success, 1 on bad arguments or a failed file.
int vxpackMain(int argc, char const* const* argv);
