/*
 * Hands the command line to vxcryptMain and exits with its result.
 */
#include "vxcrypt.h"

int main(int argc, char** argv) {
    return vxcryptMain(argc, argv);
}
