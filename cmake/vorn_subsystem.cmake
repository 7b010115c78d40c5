# One static library per subsystem folder, built from every source under it
# except the unit tests; the folder's *_test.cpp files form one test executable
# registered with CTest. New files are picked up without editing this list.
#
#   vorn_subsystem(<name> [DEPS libs...] [TEST_DEPS libs...])
function(vorn_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)

  if(srcs)
    add_library(vorn_${name} STATIC ${srcs})
    target_include_directories(vorn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vorn_${name} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(vorn_${name} INTERFACE)
    target_include_directories(vorn_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vorn_${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()

  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE vorn_${name} ${A_TEST_DEPS} GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()
