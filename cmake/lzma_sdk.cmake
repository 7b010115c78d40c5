# The LZMA SDK ships as C sources (Debian package lzma-dev); compile the
# encoder and decoder into a small static library of our own, single-threaded.
set(LZMA_SDK_DIR /usr/include/lzma CACHE PATH "LZMA SDK sources")
if(NOT EXISTS ${LZMA_SDK_DIR}/LzmaEnc.c)
  message(FATAL_ERROR "LZMA SDK sources not found in ${LZMA_SDK_DIR}; run scripts/install-deps")
endif()
add_library(vorn_lzma STATIC
  ${LZMA_SDK_DIR}/LzFind.c ${LZMA_SDK_DIR}/LzmaDec.c ${LZMA_SDK_DIR}/LzmaEnc.c)
target_compile_definitions(vorn_lzma PUBLIC _7ZIP_ST)
target_include_directories(vorn_lzma SYSTEM PUBLIC ${LZMA_SDK_DIR})
target_compile_options(vorn_lzma PRIVATE -w)
