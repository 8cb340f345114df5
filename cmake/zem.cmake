# zem_module(NAME [DEPS ...]): a static library from src/*.cpp with public
# headers under include/, plus a GoogleTest program from tests/*.cpp.
include(GoogleTest OPTIONAL)

# Labels (and, for sanitizer runs of GPU tests, the environment) of the
# tests gtest_discover_tests finds, set after discovery from the list of test
# names it leaves behind: a list given through its PROPERTIES is split into
# separate words and loses all labels but the first.
# Mesa's software Vulkan driver leaks a little at exit from a library that is
# unloaded by then, so no suppression can name it: sanitizer runs of GPU
# tests skip leak checks.
function(zem_label_tests target)
  set(labels ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  set(props "LABELS \"${labels}\"")
  if(ZEM_SANITIZE AND "gpu" IN_LIST labels)
    string(APPEND props " ENVIRONMENT \"ASAN_OPTIONS=detect_leaks=0\"")
  endif()
  # Window tests run alone: each drives a whole editor on the software
  # driver, and other tests running beside it starve its frames.
  if("display" IN_LIST labels)
    string(APPEND props " RUN_SERIAL TRUE")
  endif()
  file(WRITE ${script}
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

function(zem_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE zem_warnings ${ARG_PRIVATE_DEPS})
  if(ZEM_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${name}_tests ${tsrcs})
      target_link_libraries(${name}_tests PRIVATE ${name} zem_warnings ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE ZEM_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
      gtest_discover_tests(${name}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 60)
      zem_label_tests(${name}_tests ${name} ${ARG_TEST_LABELS})
    endif()
  endif()
endfunction()

# zem_bench(NAME SOURCES... DEPS ...): a Google Benchmark program bench_NAME.
function(zem_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} zem_warnings benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# zem_fuzz(NAME SOURCES... DEPS... CORPUS dirs...): a libFuzzer program fuzz_NAME
# (only in the `fuzz` preset). `make fuzz` runs every one of them over its
# seed corpus, listed in build/fuzz/fuzz_targets.txt.
function(zem_fuzz name)
  cmake_parse_arguments(ARG "" "" "CORPUS;SOURCES;DEPS" ${ARGN})
  if(NOT ZEM_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS} zem_warnings)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  # Several seed folders are passed to libFuzzer side by side.
  list(JOIN ARG_CORPUS " " corpus)
  set_property(GLOBAL APPEND PROPERTY ZEM_FUZZ_TARGETS "${name} ${corpus}")
endfunction()

function(zem_write_fuzz_list)
  if(NOT ZEM_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY ZEM_FUZZ_TARGETS)
  set(text "")
  foreach(t IN LISTS targets)
    string(APPEND text "${t}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/fuzz_targets.txt "${text}")
endfunction()
