# zem_module(NAME [DEPS ...]): a static library from src/*.cpp with public
# headers under include/, plus a GoogleTest program from tests/*.cpp
# (NO_UNITY: its sources compile one by one).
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
  # Window tests each start a private X server and may run side by side;
  # each drives a whole program on the software driver, which draws on
  # several threads, so it counts as three of CTest's parallel slots. With
  # fewer slots than six (CTEST_PARALLEL_LEVEL, read when CTest runs) it
  # counts as half of them, so that two still run side by side: a test
  # spends much of its time waiting for its window, and alone it would
  # leave a small machine's other core idle.
  set(slots "")
  if("display" IN_LIST labels)
    string(APPEND props " PROCESSORS \${zem_window_slots}")
    set(slots [=[
set(zem_window_slots 3)
if("$ENV{CTEST_PARALLEL_LEVEL}" MATCHES "^[0-9]+$" AND "$ENV{CTEST_PARALLEL_LEVEL}" LESS 6)
  math(EXPR zem_window_slots "$ENV{CTEST_PARALLEL_LEVEL} / 2")
  if(zem_window_slots LESS 1)
    set(zem_window_slots 1)
  endif()
endif()
]=])
  endif()
  file(WRITE ${script}
    "if(${target}_TESTS)\n${slots}  set_tests_properties(\${${target}_TESTS} PROPERTIES ${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Precompiled headers: the standard and third-party headers that most
# sources include are parsed once per build instead of once per source.
# Libraries share one, test programs another (with GoogleTest and
# GoogleMock). A module whose own compile options change code generation
# passes NO_PCH to zem_module. The release preset builds without them, so a
# source that forgets an include still fails to build somewhere.
option(ZEM_PCH "Build with precompiled headers" ON)
set(ZEM_PCH_HEADERS
  <algorithm> <array> <atomic> <bit> <charconv> <chrono> <cmath> <cstddef>
  <cstdint> <cstdio> <cstdlib> <cstring> <deque> <expected> <filesystem>
  <fstream> <functional> <iterator> <limits> <map> <memory> <mutex>
  <optional> <random> <set> <span> <sstream> <string> <string_view>
  <system_error> <thread> <tuple> <type_traits> <unordered_map>
  <unordered_set> <utility> <variant> <vector>
  <fmt/format.h> <spdlog/spdlog.h>
  <glm/geometric.hpp> <glm/mat3x3.hpp> <glm/mat4x4.hpp> <glm/matrix.hpp>
  <glm/vec2.hpp> <glm/vec3.hpp> <glm/vec4.hpp>
  <glm/gtc/matrix_transform.hpp> <glm/gtc/quaternion.hpp>)

# Test programs and their support libraries keep only line tables in debug
# builds (backtraces and sanitizer reports still name file and line): full
# debug information of their many template instantiations was most of what
# compiling and linking them wrote. Libraries and programs follow
# ZEM_FULL_DEBUG_INFO (CMakeLists.txt).
option(ZEM_TEST_LINE_TABLES "Debug builds give test programs line tables only" ON)
set(ZEM_TEST_DEBUG_FLAGS)
if(ZEM_TEST_LINE_TABLES)
  set(ZEM_TEST_DEBUG_FLAGS $<$<CONFIG:Debug>:-g1>)
endif()

function(zem_pch_targets)
  if(NOT ZEM_PCH)
    return()
  endif()
  find_package(spdlog REQUIRED)
  find_package(fmt REQUIRED)
  set(src ${CMAKE_BINARY_DIR}/zem_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// The source the precompiled headers are built for.\n")
  endif()
  set(headers)
  foreach(h IN LISTS ZEM_PCH_HEADERS)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  # A precompiled header serves only sources built with the same code
  # model, so libraries built position-independent get one of their own.
  foreach(kind lib pic)
    add_library(zem_pch_${kind} OBJECT ${src})
    target_link_libraries(zem_pch_${kind} PRIVATE spdlog::spdlog fmt::fmt zem_warnings)
    target_precompile_headers(zem_pch_${kind} PRIVATE ${headers})
  endforeach()
  set_target_properties(zem_pch_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(ZEM_BUILD_TESTS)
    add_library(zem_pch_test OBJECT ${src})
    target_link_libraries(zem_pch_test PRIVATE spdlog::spdlog fmt::fmt zem_warnings GTest::gtest GTest::gmock)
    target_compile_options(zem_pch_test PRIVATE ${ZEM_TEST_DEBUG_FLAGS})
    target_precompile_headers(zem_pch_test PRIVATE ${headers}
      "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>" "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>")
  endif()
endfunction()

# The editor's libraries and test programs start from a larger header: the
# engine modules' headers most editor sources include (the GUI, the entity
# store, the scene and game components, the scene file) are stable while the
# editor changes, and parsing them was most of an editor source's compile.
# The document model, which must not reach the GUI, keeps the plain one.
set(ZEM_PCH_EDITOR_HEADERS
  <imgui.h> <imgui_internal.h>
  <zem_base/error.hpp> <zem_base/log.hpp> <zem_base/text.hpp>
  <zem_ecs/world.hpp> <zem_scene/components.hpp> <zem_scene/hierarchy.hpp>
  <zem_gamesys/components.hpp> <zem_gamesys/rig.hpp> <zem_gamesys/terrain.hpp>
  <zem_gamesys/scene_file/scene_file.hpp> <zem_json/codec.hpp> <zem_json/glm.hpp>
  <zem_resource/resources.hpp> <zem_render/view.hpp>
  <zem_gui/context.hpp> <zem_gui/rich_text.hpp> <zem_gui/text.hpp> <zem_gui/widgets.hpp>)
set(ZEM_PCH_EDITOR_DEPS zem_base zem_ecs zem_scene zem_gamesys zem_json zem_resource zem_render zem_gui)

function(zem_pch_editor_targets)
  set(src ${CMAKE_BINARY_DIR}/zem_pch.cpp)
  set(headers)
  foreach(h IN LISTS ZEM_PCH_HEADERS ZEM_PCH_EDITOR_HEADERS)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  add_library(zem_pch_editor OBJECT ${src})
  target_link_libraries(zem_pch_editor PRIVATE spdlog::spdlog fmt::fmt zem_warnings ${ZEM_PCH_EDITOR_DEPS})
  target_precompile_headers(zem_pch_editor PRIVATE ${headers})
  if(ZEM_BUILD_TESTS)
    add_library(zem_pch_editor_test OBJECT ${src})
    target_link_libraries(zem_pch_editor_test PRIVATE spdlog::spdlog fmt::fmt zem_warnings ${ZEM_PCH_EDITOR_DEPS}
                          GTest::gtest GTest::gmock)
    target_compile_options(zem_pch_editor_test PRIVATE ${ZEM_TEST_DEBUG_FLAGS})
    target_precompile_headers(zem_pch_editor_test PRIVATE ${headers}
      "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>" "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>")
  endif()
endfunction()

# zem_test_debug_info(DIR): the line-tables-only flags on every test program
# (NAME_tests) and test support library (NAME_testing) under DIR.
function(zem_test_debug_info dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if((type STREQUAL "EXECUTABLE" AND t MATCHES "_tests$") OR (type STREQUAL "STATIC_LIBRARY" AND t MATCHES "_testing$"))
      target_compile_options(${t} PRIVATE ${ZEM_TEST_DEBUG_FLAGS})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zem_test_debug_info(${sub})
  endforeach()
endfunction()

# zem_use_pch(TARGET lib|test): the target's C++ sources start from one of
# the shared precompiled headers, chosen once every folder has set its
# targets' properties (zem_apply_pch, at the end of the top-level file).
# A target given zem_pch_kind(TARGET editor) takes the editor's instead
# (editor_test for a test program).
function(zem_use_pch target kind)
  if(ZEM_PCH)
    set_property(GLOBAL APPEND PROPERTY ZEM_PCH_USERS "${target}:${kind}")
  endif()
endfunction()

function(zem_pch_kind target kind)
  set_property(TARGET ${target} PROPERTY ZEM_PCH_KIND ${kind})
endfunction()

function(zem_apply_pch)
  if(NOT ZEM_PCH)
    return()
  endif()
  zem_pch_editor_targets()
  get_property(users GLOBAL PROPERTY ZEM_PCH_USERS)
  foreach(user IN LISTS users)
    string(REPLACE ":" ";" pair "${user}")
    list(GET pair 0 target)
    list(GET pair 1 kind)
    get_target_property(chosen ${target} ZEM_PCH_KIND)
    if(chosen)
      set(kind ${chosen})
    endif()
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(kind STREQUAL "lib" AND pic)
      set(kind pic)
    endif()
    target_precompile_headers(${target} REUSE_FROM zem_pch_${kind})
  endforeach()
endfunction()

# The modules' test programs compile as unity builds: their sources share
# the module's headers and the instantiations those bring (GoogleTest's
# matchers, zem::Result, containers of the module's types), made once per
# batch instead of once per source. The release preset builds them one by
# one, so a test source that forgets an include still fails somewhere.
option(ZEM_UNITY_TESTS "Build the modules' test programs as unity builds" ON)
set(ZEM_UNITY_TESTS_BATCH 8 CACHE STRING "Test sources per unity batch")

# The modules' libraries compile as unity builds too: at -O0 most of a
# library source's compile time is the headers and instantiations it shares
# with its neighbours (a batch costs about 40 % of its sources apart). The
# release preset builds them one by one, and so does the fuzz preset, whose
# optimiser spends more on a batch than the batch saves. A library whose
# sources keep file-local helpers that another source's calls could pick
# up instead of their own passes NO_UNITY_LIB.
option(ZEM_UNITY_LIBS "Build the modules' libraries as unity builds" ON)
set(ZEM_UNITY_LIBS_BATCH 8 CACHE STRING "Library sources per unity batch")

function(zem_unity_tests target)
  if(NOT ZEM_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZEM_UNITY_TESTS_BATCH})
  # A source included by its batch file is a header to GCC, which then
  # warns of every fixture declared in an anonymous namespace.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(zem_module name)
  cmake_parse_arguments(ARG "NO_PCH;NO_UNITY;NO_UNITY_LIB" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${srcs})
  if(ZEM_UNITY_LIBS AND NOT ARG_NO_UNITY_LIB)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZEM_UNITY_LIBS_BATCH})
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    # Xlib defines macros (None, Status, Bool ...) that would reach every
    # source after it in a batch: its users (directly, through SDL's window
    # manager header or the window handles header) compile alone.
    foreach(src IN LISTS srcs)
      file(STRINGS ${src} xlib REGEX "^#include [<\"](X11/|SDL_syswm.h|zem_graphics/sdl_window.hpp)")
      if(xlib)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  if(NOT ARG_NO_PCH)
    zem_use_pch(${name} lib)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE zem_warnings ${ARG_PRIVATE_DEPS})
  if(ZEM_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${name}_tests ${tsrcs})
      if(NOT ARG_NO_UNITY)
        zem_unity_tests(${name}_tests)
      endif()
      if(NOT ARG_NO_PCH)
        zem_use_pch(${name}_tests test)
      endif()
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
