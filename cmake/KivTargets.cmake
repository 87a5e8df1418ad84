# Shared target helpers: warnings for our own code, one static library per
# subsystem folder, and GoogleTest executables labelled after their folder.

function(kiv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KIV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kiv_library(<name> SOURCES ... [DEPS ...])  -> target kiv_<name>
function(kiv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kiv_${name} STATIC ${ARG_SOURCES})
  target_include_directories(kiv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kiv_${name} PUBLIC ${ARG_DEPS})
  kiv_warnings(kiv_${name})
  kiv_precompiled(kiv_${name} libraries <nlohmann/json.hpp>)
endfunction()

# kiv_test(<name> SOURCES ... [DEPS ...]): one GoogleTest executable whose
# cases are registered with the label of the folder it lives in.
function(kiv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  get_filename_component(label ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kiv_warnings(${name})
  kiv_precompiled(${name} tests <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h>)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# kiv_precompiled(<target> <kind> <header>...): in a CI build with g++, the
# target reuses one precompiled header per kind (libraries, tests), compiled
# once per tree with the same flags, so the heaviest headers are parsed once
# rather than in every source. Left out elsewhere, where a source that lacks
# an include of its own must still fail. -pthread (which only defines
# _REENTRANT) is given to all, as GTK's flags bring it to some and the header
# is refused where a macro differs; a target whose flags still differ parses
# its headers itself, with a warning.
function(kiv_precompiled target kind)
  if(NOT KIV_CI_BUILD OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(host kiv_precompiled_${kind})
  if(NOT TARGET ${host})
    set(source ${PROJECT_BINARY_DIR}/${host}.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "")
    endif()
    add_library(${host} OBJECT ${source})
    if(kind STREQUAL "tests")
      target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
    endif()
    target_link_libraries(${host} PRIVATE nlohmann_json::nlohmann_json)
    kiv_warnings(${host})
    target_compile_options(${host} PRIVATE -pthread)
    target_precompile_headers(${host} PRIVATE ${ARGN} <chrono> <filesystem> <functional> <memory>
                              <mutex> <optional> <string> <thread> <vector>)
  endif()
  target_compile_options(${target} PRIVATE -pthread -Wno-error=invalid-pch)
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# kiv_folder_library(<name> [DEPS ...]): the folder's static library kiv_<name>
# from every .cpp in it; files under linux/ join on Linux. Several people add
# files to one folder at once, so sources are found rather than listed.
function(kiv_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    file(GLOB platform_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
    list(APPEND sources ${platform_sources})
  endif()
  kiv_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()

# kiv_find_test_tool(<var> <program>): a program some tests run. A CI build
# must have it (scripts/install-deps installs it) rather than lose those
# tests without a word; elsewhere they are left out with a note.
function(kiv_find_test_tool var program)
  find_program(${var} ${program})
  if(${var})
    return()
  endif()
  if(KIV_CI_BUILD)
    message(FATAL_ERROR "${program} is missing; scripts/install-deps installs it")
  endif()
  message(STATUS "${program} not found: the tests that run it are left out")
endfunction()

# kiv_window_programs(<target>...): programs the window tests run. WebKitGTK's
# JavaScriptCore, built without RTTI, releases its shared objects through
# the program's copy of libstdc++'s shared_ptr code when the program exports
# one; with UBSan's vptr check in that copy, the library's objects stop the
# run (seen in VM::~VM after the main loop stalled). A suppression cannot
# help: our sanitizers do not recover. So in these programs only the check
# is off in their own sources, and what the static libraries bring is not
# exported (the library then uses its own copy).
function(kiv_window_programs)
  if(KIV_SANITIZE)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
      target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
    endforeach()
  endif()
endfunction()
