# melko_folder(<Folder> TARGET <target> [LINKS <target or library>...])
#
# One static library per folder of src/: every .cpp and .h under src/<Folder>/,
# subfolders included, found again at build time when files come or go
# (CONFIGURE_DEPENDS), so src/<Folder>/<Area>/X.cpp needs no CMake change.
# src/<Folder>/main.cpp is an executable's entry point and never part of it.
#
# A folder's headers are visible only through its target (melko_include_root):
# `#include "Tools/ToolRegistry.h"` compiles in src/Tools and in every target that
# links melko_tools, and fails with "No such file" anywhere else. src/ itself is on
# no include path.
#
# A folder without sources yet makes no target; link such a target through
# $<TARGET_NAME_IF_EXISTS:...>. EXCLUDE names subfolders that are targets of their
# own (melko_subfolder).
function(melko_folder folder)
  cmake_parse_arguments(ARG "" "TARGET" "LINKS;EXCLUDE" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(FILTER sources EXCLUDE REGEX "^${dir}/main\\.cpp$")
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${dir}/${sub}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${ARG_TARGET} STATIC ${sources})
  melko_include_root(${ARG_TARGET} ${folder} ${dir} PUBLIC)
  target_link_libraries(${ARG_TARGET} PUBLIC ${ARG_LINKS})
  melko_use_pch(${ARG_TARGET})
  set_property(GLOBAL APPEND PROPERTY MELKO_FOLDER_TARGETS ${ARG_TARGET})
endfunction()

# melko_subfolder(<Folder>/<Sub> TARGET <target> [LINKS ...])
#
# A subfolder that must sit above other folders its parent sits below (the agent
# loop works on the conversation model, which uses the Agent folder's wire types).
# Its headers are included through the parent's root ("Agent/Loop/AgentLoop.h"),
# which reaches every target that links the parent's target.
function(melko_subfolder subfolder)
  cmake_parse_arguments(ARG "" "TARGET" "LINKS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${subfolder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  if(NOT sources)
    return()
  endif()
  add_library(${ARG_TARGET} STATIC ${sources})
  target_link_libraries(${ARG_TARGET} PUBLIC ${ARG_LINKS})
  melko_use_pch(${ARG_TARGET})
  set_property(GLOBAL APPEND PROPERTY MELKO_FOLDER_TARGETS ${ARG_TARGET})
endfunction()

# melko_include_root(<target> <name> <dir> PUBLIC|INTERFACE)
#
# Publishes <dir> as `#include "<name>/..."` to <target> and to what links it, and
# to nothing else: an include root of its own, <build>/include/<name>/, holding a
# single link <name> -> <dir>.
function(melko_include_root target name dir scope)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${name})
    file(CREATE_LINK ${dir} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# The standard, Qt, QCoro, JSON and fmt headers nearly every file includes,
# precompiled once (MELKO_PCH): for melko_support, reused by every other target of
# the program; for melko_test_main with GoogleTest added, reused by the test
# executables. A target reusing one must keep melko_support's compile definitions,
# which linking it guarantees. Clang also refuses a header made with other sanitizer
# options than the target's (the asan build's coverage, which only src/, fuzz/ and
# setwright/ carry): a target whose options differ from the header's makes its own.
set(MELKO_PCH_HEADERS
  <chrono> <cstdint> <exception> <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view>
  <utility> <vector>
  <QByteArray> <QObject> <QPointer> <QString> <QTimer>
  <QCoroTask>
  <nlohmann/json.hpp>
  <fmt/format.h>)

# melko_use_pch(<target> [FROM <target with its own headers>])
function(melko_use_pch target)
  cmake_parse_arguments(ARG "" "FROM" "" ${ARGN})
  if(NOT MELKO_PCH)
    return()
  endif()
  if(NOT ARG_FROM)
    set(ARG_FROM melko_support)
  endif()
  get_target_property(own_options ${target} COMPILE_OPTIONS)
  get_target_property(from_options ${ARG_FROM} COMPILE_OPTIONS)
  if(target STREQUAL ARG_FROM OR (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT own_options STREQUAL from_options))
    target_precompile_headers(${target} PRIVATE ${MELKO_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM ${ARG_FROM})
  endif()
endfunction()
