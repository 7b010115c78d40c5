// vxpack: writes a packed archive from a list of files.
#include "vxpack/vxpack_cli.h"

int main(int argc, char** argv) {
    return vxpackMain(argc, argv);
}
