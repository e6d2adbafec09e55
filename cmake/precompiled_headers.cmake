# Precompiled headers (-DORV_PRECOMPILED_HEADERS=ON; scripts/test turns them on). Nearly every
# batch parses the same standard, fmt and JSON headers and the record and log headers built on
# them, and every test batch the test framework's on top: they are parsed once, into one header
# for code and one for tests, which every library and test program then reuses. scripts/build
# turns them on too; a build configured without this switch (and without CMAKE_UNITY_BUILD) is
# the one where a file missing one of its own includes still fails.
option(ORV_PRECOMPILED_HEADERS "Reuse one precompiled header for code and one for tests" OFF)
# A precompiled header serves only compiles that define the macros it saw the same way: every
# file is compiled as threaded code (-pthread, which every program links anyway) and sees fmt as
# the shared library it links. ccache caches a compile that uses a precompiled header only when
# told that the header's macros and time stamps may differ from the text's (it hashes the
# precompiled header itself).
if(ORV_PRECOMPILED_HEADERS)
  add_compile_options(-pthread)
  add_compile_definitions(FMT_SHARED)
  if(ORV_CCACHE AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL ORV_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${ORV_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
  endif()
endif()

set(orv_precompiled_code_headers
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
    <string_view> <thread> <unordered_map> <utility> <variant> <vector>
    <fmt/format.h> <nlohmann/json.hpp>
    ${CMAKE_SOURCE_DIR}/src/lib/errors/error.hpp ${CMAKE_SOURCE_DIR}/src/lib/log/logger.hpp
    ${CMAKE_SOURCE_DIR}/src/lib/record/json.hpp)
set(orv_precompiled_test_headers <gtest/gtest.h> <gmock/gmock.h>)

# Every library and program below `dir`, depth first.
function(orv_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    orv_collect_targets(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once every target exists: each static library and program compiled without
# position-independent code (a header precompiled without it does not serve code built with it)
# reuses the header for its kind; a target that links the test framework takes the tests' one.
function(orv_use_precompiled_headers)
  if(NOT ORV_PRECOMPILED_HEADERS)
    return()
  endif()
  set(anchor ${CMAKE_BINARY_DIR}/orv_precompiled_anchor.cpp)
  file(WRITE ${anchor} "")
  add_library(orv_precompiled_code STATIC ${anchor})
  target_include_directories(orv_precompiled_code PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orv_precompiled_code PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(orv_precompiled_code PRIVATE ${orv_precompiled_code_headers})
  add_library(orv_precompiled_tests STATIC ${anchor})
  target_include_directories(orv_precompiled_tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orv_precompiled_tests PRIVATE fmt::fmt nlohmann_json::nlohmann_json
                                                      GTest::gtest GTest::gmock)
  target_precompile_headers(orv_precompiled_tests PRIVATE ${orv_precompiled_code_headers}
                                                          ${orv_precompiled_test_headers})
  orv_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    if(target MATCHES "^orv_precompiled_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(pic OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if("GTest::gtest" IN_LIST links)
      target_precompile_headers(${target} REUSE_FROM orv_precompiled_tests)
    else()
      target_precompile_headers(${target} REUSE_FROM orv_precompiled_code)
    endif()
  endforeach()
endfunction()
