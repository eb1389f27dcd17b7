# One GoogleTest executable per tests/<Folder>: every .cpp in it with the shared
# test main, labelled as given (unit, integration, e2e or ui). Files named
# *IntegrationTest.cpp go into a second executable labelled "integration". The "ui"
# label gets an offscreen QApplication in place of the QCoreApplication. LOCK names
# a resource the folder's tests hold one at a time with other folders naming it
# (tests that start or look for the same kind of process). SERIAL_INTEGRATION runs the
# integration executable's tests with nothing beside them (whole programs read off a
# screen, which a loaded machine slows past their limits). INTEGRATION_LOCK names a
# resource only the integration executable's tests hold, one at a time.
function(melko_test_folder name)
  cmake_parse_arguments(ARG "SERIAL_INTEGRATION" "LABEL;LOCK;INTEGRATION_LOCK" "LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(integration ${sources})
  list(FILTER integration INCLUDE REGEX "IntegrationTest\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "IntegrationTest\\.cpp$")
  if(sources)
    _melko_test_executable(melko_tests_${name} "${ARG_LABEL}" "${sources}" "${ARG_LIBS}" "${ARG_LOCK}" FALSE)
  endif()
  if(integration)
    set(integration_lock ${ARG_LOCK} ${ARG_INTEGRATION_LOCK})
    _melko_test_executable(melko_itests_${name} integration "${integration}" "${ARG_LIBS}" "${integration_lock}"
                           ${ARG_SERIAL_INTEGRATION})
  endif()
endfunction()

function(_melko_test_executable target label sources libs lock serial)
  add_executable(${target} ${sources})
  if(label STREQUAL "ui")
    target_link_libraries(${target} PRIVATE melko_ui_test_main ${libs})
  else()
    target_link_libraries(${target} PRIVATE melko_test_main ${libs})
  endif()
  melko_use_pch(${target} FROM melko_test_main)
  if(serial)
    # "integration-serial": still selected as integration, and CI runs them apart,
    # one at a time with the rest of the tree building beside them.
    set(label ${label}-serial)
  endif()
  set(properties LABELS ${label})
  if(lock)
    list(APPEND properties RESOURCE_LOCK ${lock})
    if(NOT serial)
      # Tests sharing a lock run one after another: started first, that chain runs
      # beside the rest instead of after it (a run without earlier timings has no
      # other order to go by).
      list(APPEND properties COST 1000)
    endif()
  endif()
  if(serial)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt.
function(melko_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
