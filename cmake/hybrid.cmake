# Folder-level helpers: each folder is one static library of its *.cpp files,
# and one test executable of its *_test.cpp files, so new files need no
# CMake edits. Headers are named from the top of the tree ("host/bridge_host.h").
# A target sees headers only of its own folders and of what it links: each
# library's include directory is a tree of its own in the build folder that
# holds links to its own folders' headers alone, so an include of a layer it
# does not link fails to compile. Installed, every header is in include/travine.
include(GNUInstallDirs)

# hybrid_include_tree(TARGET PUBLIC|INTERFACE DIRS dir...): the headers of
# those folders (relative to the current source folder) as TARGET's include
# directory, for TARGET and whoever links it.
function(hybrid_include_tree name scope)
  cmake_parse_arguments(ARG "" "" "DIRS" ${ARGN})
  set(tree ${CMAKE_BINARY_DIR}/include-trees/${name})
  foreach(dir ${ARG_DIRS})
    get_filename_component(abs ${dir} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    file(MAKE_DIRECTORY ${tree}/${rel})
    # Globbed at every build, so a new header is linked in before it is needed.
    file(GLOB headers CONFIGURE_DEPENDS ${abs}/*.h)
    foreach(header ${headers})
      get_filename_component(file_name ${header} NAME)
      file(CREATE_LINK ${header} ${tree}/${rel}/${file_name} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${name} ${scope}
    $<BUILD_INTERFACE:${tree}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/travine>)
endfunction()

# hybrid_library(NAME DIRS dir... DEPS target...)
function(hybrid_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    set(scope INTERFACE)
  endif()
  hybrid_include_tree(${name} ${scope} DIRS ${ARG_DIRS})
endfunction()

# hybrid_tests(NAME DIRS dir... DEPS target...)
# Files ending _integration_test.cpp get the "integration" label, the rest "unit".
function(hybrid_tests name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(unit)
  set(integration)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    foreach(f ${found})
      if(f MATCHES "_integration_test\\.cpp$")
        list(APPEND integration ${f})
      else()
        list(APPEND unit ${f})
      endif()
    endforeach()
  endforeach()
  if(unit)
    add_executable(${name}_tests ${unit})
    target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} test_support GTest::gmock_main)
    gtest_discover_tests(${name}_tests PROPERTIES LABELS unit
      DISCOVERY_TIMEOUT 60)
  endif()
  if(integration)
    add_executable(${name}_integration_tests ${integration})
    target_link_libraries(${name}_integration_tests PRIVATE ${ARG_DEPS} test_support GTest::gmock_main)
    add_dependencies(${name}_integration_tests hybrid-app)
    gtest_discover_tests(${name}_integration_tests PROPERTIES LABELS integration
      ENVIRONMENT "HYBRID_APP=$<TARGET_FILE:hybrid-app>"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# hybrid_all_targets(OUT): every target of the tree, folder by folder.
function(hybrid_all_targets out)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(all "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# hybrid_write_link_table(FILE): every target's direct links, one target a
# line ("name: link;link..."), for the layering test to check against the
# layers. Call it once every target exists.
function(hybrid_write_link_table file)
  hybrid_all_targets(targets)
  set(lines "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE|MODULE_LIBRARY)$")
      string(APPEND lines "${target}: $<TARGET_PROPERTY:${target},LINK_LIBRARIES>;$<TARGET_PROPERTY:${target},INTERFACE_LINK_LIBRARIES>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${lines}")
endfunction()

# hybrid_test_compile_options(): test executables (every *_tests target) at
# -O1 with line tables. That compiles in half the time of the tree's -O2 with
# full debug information; the code under test keeps the tree's own flags.
# The test framework and JSON, which nearly every test file parses, come
# precompiled, once per test executable. Call it once every target exists.
function(hybrid_test_compile_options)
  hybrid_all_targets(targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND target MATCHES "_tests$")
      target_compile_options(${target} PRIVATE -O1 -g1)
      target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
    endif()
  endforeach()
endfunction()

# hybrid_unity_exclusions(): in unity builds, the sources listed in
# cmake/unity_skip.txt compile on their own. Each defines, in an anonymous
# namespace, a name that another file of its target defines too, or a type
# that a batch would see as a header's. Call it once every target exists.
function(hybrid_unity_exclusions)
  if(NOT HYBRID_UNITY_BUILD)
    return()
  endif()
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity_skip.txt skipped REGEX "^[^#]")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/cmake/unity_skip.txt)
  hybrid_all_targets(targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      get_filename_component(abs ${source} ABSOLUTE BASE_DIR ${dir})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
      if(rel IN_LIST skipped)
        set_source_files_properties(${abs} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
