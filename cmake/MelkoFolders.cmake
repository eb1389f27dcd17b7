# melko_folder(<Folder> TARGET <target> [LINKS <target or library>...])
#
# One static library per folder of src/: every .cpp and .h under src/<Folder>/,
# subfolders included, found again at build time when files come or go
# (CONFIGURE_DEPENDS), so src/<Folder>/<Area>/X.cpp needs no CMake change.
# src/<Folder>/main.cpp is an executable's entry point and never part of it.
#
# A folder's headers are visible only through its target: the target publishes an
# include root of its own, <build>/include/<Folder>/, holding a single link
# <Folder> -> src/<Folder>. `#include "Tools/ToolRegistry.h"` therefore compiles in
# src/Tools and in every target that links melko_tools, and fails with "No such
# file" anywhere else. src/ itself is on no include path.
#
# A folder without sources yet makes no target; link such a target through
# $<TARGET_NAME_IF_EXISTS:...>.
function(melko_folder folder)
  cmake_parse_arguments(ARG "" "TARGET" "LINKS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(FILTER sources EXCLUDE REGEX "^${dir}/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(CREATE_LINK ${dir} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(${ARG_TARGET} STATIC ${sources})
  target_include_directories(${ARG_TARGET} PUBLIC ${root})
  target_link_libraries(${ARG_TARGET} PUBLIC ${ARG_LINKS})
  set_property(GLOBAL APPEND PROPERTY MELKO_FOLDER_TARGETS ${ARG_TARGET})
endfunction()
