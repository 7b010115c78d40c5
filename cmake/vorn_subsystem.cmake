# One static library per subsystem folder, built from every source under it
# except the unit tests; the folder's *_test.cpp files form one test executable
# registered with CTest. New files are picked up without editing this list.
#
#   vorn_subsystem(<name> [DEPS libs...] [TEST_DEPS libs...] [FOLDERS folders...]
#                  [STACK_TESTS files...])
#   vorn_subsystem(<name> PART_OF <library> [TEST_DEPS libs...])
#
# A test executable links the folder's library and TEST_DEPS: only the libraries its tests call,
# so that a change to a library above them does not relink it. A folder below the render library
# whose tests mostly need its own library alone names the few that need the libraries above (they
# run scripts, or derive from shader nodes whose defaults the render library holds) under
# STACK_TESTS, as file names in the folder: these are built into the commands' test executable
# (src/commands/CMakeLists.txt), which links every library and relinks after any change to one of
# them anyway, and run with its tests. A test that needs more than its executable links fails to
# link with undefined references.
#
# Folders whose code calls itself both ways are built into one library, named after the highest
# of them: that folder lists the others under FOLDERS (their sources join its library), and each
# of the others names it with PART_OF. A folder built into another library keeps its tests and its
# library name, which then stands for the library it is part of.
function(vorn_subsystem name)
  cmake_parse_arguments(A "" "PART_OF" "DEPS;TEST_DEPS;FOLDERS;STACK_TESTS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder ${A_FOLDERS})
    list(APPEND dirs ${PROJECT_SOURCE_DIR}/src/${folder})
  endforeach()
  set(srcs)
  if(NOT A_PART_OF)
    foreach(dir ${dirs})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
      list(APPEND srcs ${found})
    endforeach()
    list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(file ${A_STACK_TESTS})
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    if(NOT path IN_LIST tests)
      message(FATAL_ERROR "vorn_subsystem(${name}): STACK_TESTS names ${file}, which is no test of the folder")
    endif()
    list(REMOVE_ITEM tests ${path})
    set_property(GLOBAL APPEND PROPERTY VORN_STACK_TESTS ${path})
  endforeach()

  if(A_PART_OF)
    add_library(vorn_${name} INTERFACE)
    target_link_libraries(vorn_${name} INTERFACE vorn_${A_PART_OF})
  elseif(srcs)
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
