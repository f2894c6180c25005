# A test that runs a whole share (the share, a room, a browser or aiortc, an X
# server of its own) keeps about two cores busy: ctest counts it as two, so a
# parallel run starts no more of them than the machine can serve, and the
# receivers keep up. Below four cores it counts as one: as two it would run
# alone there, and the run would take twice as long.
cmake_host_system_information(RESULT lumaspire_cores QUERY NUMBER_OF_LOGICAL_CORES)
if(lumaspire_cores GREATER_EQUAL 4)
  set(LUMASPIRE_WHOLE_SHARE_PROCESSORS 2)
else()
  set(LUMASPIRE_WHOLE_SHARE_PROCESSORS 1)
endif()

# lumaspire_library(NAME <target> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
#
# Builds every *.cpp in the calling folder's src/ (or the folder itself when
# there is no src/) into a static library whose public headers live in
# include/. Every *_test.cpp beside the sources or under tests/ becomes one
# GoogleTest program, <target>_tests, registered with ctest (unless
# LUMASPIRE_TESTS is off).
function(lumaspire_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  set(sources "")
  set(tests "")
  foreach(f ${all_sources})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()
  file(GLOB_RECURSE more_tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  list(APPEND tests ${more_tests})

  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    target_include_directories(${ARG_NAME} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${dir}/include)
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()

  if(tests AND LUMASPIRE_TESTS)
    add_executable(${ARG_NAME}_tests ${tests})
    target_include_directories(${ARG_NAME}_tests PRIVATE ${dir}/src ${dir}/tests)
    target_link_libraries(${ARG_NAME}_tests PRIVATE ${ARG_NAME} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # Tests with real peers take turns (see test-support's private network),
    # so the bound includes the wait for a turn. A parameterised test is
    # named by its suite's name generator (or its index), not by its printed
    # parameter: a struct without a printer prints as raw bytes, hundreds of
    # characters that would pad every line of ctest's output.
    gtest_discover_tests(${ARG_NAME}_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES LABELS ${ARG_NAME} TIMEOUT 1500)
  endif()
endfunction()

# lumaspire_program(NAME <target> SOURCES ... [DEPS ...])
function(lumaspire_program)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
endfunction()
