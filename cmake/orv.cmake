# orv_library(DEPS <targets...> [EXTRA_SOURCES ...])
#
# Makes the folder a static library named after its path below src/
# (src/platform/redis -> orv_platform_redis). Every *.cpp except *_test.cpp is a
# source; the *_test.cpp files form one test executable, <name>_test, run by CTest.
# TEST_DEPS names what only the tests link. The tests carry the executable's name as their
# label (ctest -L), so that one program's tests can be run alone.
function(orv_library)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "orv_${rel}")
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(sources)
  set(tests)
  foreach(src IN LISTS all_sources)
    get_filename_component(base ${src} NAME)
    if(base IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    if(base MATCHES "_test\\.cpp$")
      list(APPEND tests ${src})
    else()
      list(APPEND sources ${src})
    endif()
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  set(ORV_LIBRARY_NAME ${name} PARENT_SCOPE)
  if(tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name}_test PRIVATE ${CMAKE_SOURCE_DIR})
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                         PROPERTIES TIMEOUT 300 LABELS ${name}_test)
  endif()
endfunction()

# orv_test_runs_program(<test target> <program target>)
#
# The test program starts `program` itself: it is linked only once `program` is built, so that
# running it after building it finds the program, but its files compile without waiting for the
# program (add_dependencies would hold every compile of the test program back until `program` is
# linked, which leaves the heavy test batches to the end of a build).
function(orv_test_runs_program test program)
  set_property(TARGET ${test} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
endfunction()
