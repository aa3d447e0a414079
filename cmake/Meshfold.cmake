# Precompiled headers (MESHFOLD_PCH): two carriers build them once per configuration, one with
# the standard library, fmt and spdlog for the libraries and programs, one with GoogleTest added for
# the test programs, and every target of the helpers below reuses one of them. A precompiled
# header is valid only for units compiled with the macros it was made with, so the targets that
# reuse one get fmt's and spdlog's definitions and -pthread too; a mismatch fails the build
# (-Winvalid-pch).
set(MESHFOLD_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstring> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view> <unordered_map>
  <utility> <variant> <vector>
  <fmt/format.h> <spdlog/spdlog.h>)
set(MESHFOLD_PCH_DEFINITIONS
  $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>
  $<TARGET_PROPERTY:spdlog::spdlog,INTERFACE_COMPILE_DEFINITIONS>)

# meshfold_use_pch(<target> <carrier>): <target> reuses the precompiled headers of <carrier>
# (meshfold_pch or meshfold_test_pch), made on first use.
#
# Test code (every user of meshfold_test_pch: test programs and their helpers) is
# compiled without optimisation and without UndefinedBehaviorSanitizer's checks: it is most of what
# the test configurations compile and little of what they run, the checks double its compile time,
# and the libraries it tests keep their own level and every sanitizer of their configuration
# (AddressSanitizer still covers the test code). The test carrier is made with the same options,
# which its header must match.
set(MESHFOLD_TEST_CODE_OPTIONS -O0)
if(MESHFOLD_SANITIZE)
  list(APPEND MESHFOLD_TEST_CODE_OPTIONS -fno-sanitize=undefined)
endif()
function(meshfold_use_pch target carrier)
  if(carrier STREQUAL "meshfold_test_pch")
    target_compile_options(${target} PRIVATE ${MESHFOLD_TEST_CODE_OPTIONS})
  endif()
  if(NOT MESHFOLD_PCH)
    return()
  endif()
  if(NOT TARGET ${carrier})
    set(anchor ${PROJECT_BINARY_DIR}/pch/${carrier}.cpp)
    file(CONFIGURE OUTPUT ${anchor} CONTENT "// The unit that carries the precompiled headers.\n")
    add_library(${carrier} OBJECT ${anchor})
    target_compile_options(${carrier} PRIVATE -pthread)
    target_link_libraries(${carrier} PRIVATE fmt::fmt spdlog::spdlog)
    if(carrier STREQUAL "meshfold_test_pch")
      target_compile_options(${carrier} PRIVATE ${MESHFOLD_TEST_CODE_OPTIONS})
      target_link_libraries(${carrier} PRIVATE GTest::gmock GTest::gtest)
      target_precompile_headers(${carrier} PRIVATE ${MESHFOLD_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)
    else()
      target_precompile_headers(${carrier} PRIVATE ${MESHFOLD_PCH_HEADERS})
    endif()
  endif()
  target_compile_definitions(${target} PRIVATE ${MESHFOLD_PCH_DEFINITIONS})
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM ${carrier})
endfunction()

# Unity builds (MESHFOLD_UNITY): a target's units are compiled in batches of
# MESHFOLD_UNITY_BATCH_SIZE (libraries) or MESHFOLD_TEST_UNITY_BATCH_SIZE (test programs), each one
# file that includes them, so the headers they share are read and their templates compiled and
# their code generated once per batch: a larger batch repeats less of that work (most of a test
# batch's cost is that shared part), and the test configurations compile every target twice
# (AddressSanitizer and ThreadSanitizer). The batch files include the units by their paths in
# the source tree, found through -iquote of the tree's root: two checkouts of one commit write the
# same batch files, a compiler cache with the checkout as its base directory hits across them, and
# a unit's __FILE__ is the path it has outside a batch. A unit whose file-local names cannot
# share a batch with another's is marked SKIP_UNITY_BUILD_INCLUSION before its target is made;
# units with their own compile options or definitions are compiled alone too.
# A batch is an overload set of every file-local function of its units: two units' helpers of
# one name but different parameters compile in one batch and a call may pick the other unit's
# (a printf-style logger taking a fmt-style text prints it unformatted). File-local helpers of a
# library or test program therefore have names of their own.
set(MESHFOLD_UNITY_BATCH_SIZE 16 CACHE STRING "Units per batch file of a library's unity build")
set(MESHFOLD_TEST_UNITY_BATCH_SIZE 32 CACHE STRING "Units per batch file of a test program's unity build")

# meshfold_unity_sources(<out-var> <target> <source>...): the sources to compile for <target>.
function(meshfold_unity_sources out target)
  set(size ${MESHFOLD_UNITY_BATCH_SIZE})
  if(target MATCHES "_tests$")
    set(size ${MESHFOLD_TEST_UNITY_BATCH_SIZE})
  endif()
  if(NOT MESHFOLD_UNITY)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(directory ${CMAKE_CURRENT_BINARY_DIR}/unity/${target})
  set(result "")
  set(batches "")
  set(batch "")
  set(count 0)
  foreach(source IN LISTS ARGN)
    set(alone FALSE)
    foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS)
      get_source_file_property(value ${source} ${property})
      if(value)
        set(alone TRUE)
      endif()
    endforeach()
    if(alone)
      list(APPEND result ${source})
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      list(APPEND batches "${batch}")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(APPEND batches "${batch}")
  endif()
  set(index 0)
  foreach(batch IN LISTS batches)
    set(batch_file ${directory}/batch_${index}.cpp)
    file(CONFIGURE OUTPUT ${batch_file} CONTENT "${batch}")
    set_source_files_properties(${batch_file} PROPERTIES COMPILE_OPTIONS "-iquote;${PROJECT_SOURCE_DIR}")
    list(APPEND result ${batch_file})
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Every test program sends the crash and allocation reports of its death tests into a temporary
# directory (client/source/lib/testing/reports), but these: the libraries that do not link the core
# and so cannot take its fatal road, and the core, whose tests check the default directories and
# choose their own.
set(MESHFOLD_OWN_REPORT_DIRECTORIES platform dorire math xj_memory_mirel reduviruridar cstdrq testing)

# A test program runs as a few processes, each taking its share of the cases (GoogleTest's
# sharding), rather than one process per case: starting a sanitized program costs more than most
# of its cases, and the shards still let ctest spread a program over the cores. A program gets a
# shard per MESHFOLD_TEST_CASES_PER_SHARD cases written in its files (a module whose cases are slow,
# such as those that run built programs, names a smaller share). The ThreadSanitizer
# configuration runs only the cases whose names say they start threads, leaving out death tests;
# its shards are named so that its preset's filter picks them.
set(MESHFOLD_TEST_CASES_PER_SHARD 60 CACHE STRING "Test cases per ctest process of a test program")

# meshfold_test_shards(<out-var> <cases-per-shard> <test-file>...): how many shards the cases of
# the files make.
function(meshfold_test_shards out per_shard)
  set(cases 0)
  foreach(file IN LISTS ARGN)
    file(READ ${file} text)
    string(REGEX MATCHALL "TEST(_F|_P)?[ \t\r\n]*\\(" found "${text}")
    list(LENGTH found count)
    math(EXPR cases "${cases} + ${count}")
  endforeach()
  math(EXPR shards "(${cases} + ${per_shard} - 1) / ${per_shard}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  set(${out} ${shards} PARENT_SCOPE)
endfunction()

# The test programs the ThreadSanitizer build preset builds: its "targets" in CMakePresets.json,
# where the list lives. Only those get ThreadSanitizer tests.
function(meshfold_tsan_targets out)
  file(READ ${PROJECT_SOURCE_DIR}/CMakePresets.json presets)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CMakePresets.json)
  string(JSON count LENGTH "${presets}" buildPresets)
  math(EXPR last "${count} - 1")
  set(targets "")
  foreach(index RANGE ${last})
    string(JSON name GET "${presets}" buildPresets ${index} name)
    if(name STREQUAL "tsan")
      string(JSON listed LENGTH "${presets}" buildPresets ${index} targets)
      math(EXPR final "${listed} - 1")
      foreach(entry RANGE ${final})
        string(JSON target GET "${presets}" buildPresets ${index} targets ${entry})
        list(APPEND targets ${target})
      endforeach()
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# meshfold_add_test_shards(<program> <shards>): one ctest test per shard of <program>.
function(meshfold_add_test_shards program shards)
  set(arguments "")
  set(kind "")
  if(MESHFOLD_TSAN)
    meshfold_tsan_targets(built)
    if(NOT program IN_LIST built)
      return()
    endif()
    set(arguments "--gtest_filter=*Thread*:*Concurren*:-*DeathTest*")
    set(kind ".Threads")
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(test ${program}${kind}.shard${index}of${shards})
    add_test(NAME ${test} COMMAND ${program} ${arguments})
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
      TIMEOUT 600
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()

# A library's static objects are read at exit by work the exit does not wait for (exit jobs,
# threads it does not join, signal handlers, other statics' destructors), so none may be destroyed
# under them: every static of a library is never destroyed (a function-local reference to an
# object made with new), constant, or trivially destructible. Clang holds this over every library
# source (gcc has no such warning); the few statics whose destructor is the exit's own designed
# work say so where they are declared (RQ_ENDS_AT_EXIT in platform/ends_at_exit.hpp).
function(meshfold_library_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Werror=exit-time-destructors)
  endif()
endfunction()

# One helper gives every library and its tests the same shape.
#
# meshfold_module(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [ALWAYS_LINKED ...]
#                  [CASES_PER_SHARD <n>])
#
# - The library's public headers live in <folder>/include/<name>/..., included as "<name>/x.hpp".
# - Its sources are every .cpp below <folder>/src; with none it is a header-only library.
# - Its tests are every .cpp in <folder>/tests, built into one executable "<name>_tests" whose
#   cases ctest runs in shards (see meshfold_add_test_shards) of CASES_PER_SHARD cases
#   (default MESHFOLD_TEST_CASES_PER_SHARD).
# - Benchmarks are every .cpp in <folder>/bench, built into "<name>_bench" with the bench preset.
# - ALWAYS_LINKED names sources (relative to <folder>/src) whose static objects must run before
#   main although nothing refers to them: registrations of types, named constants. A static
#   library would leave such objects out of an executable, so they go into "<name>_always_linked",
#   which every program that links <name> links whole (whole-archive). That library comes after
#   <name> on the link line: its sources may use the module's DEPS and inline code only.
function(meshfold_module name)
  cmake_parse_arguments(ARG "" "CASES_PER_SHARD" "DEPS;PRIVATE_DEPS;TEST_DEPS;ALWAYS_LINKED" ${ARGN})
  if(NOT ARG_CASES_PER_SHARD)
    set(ARG_CASES_PER_SHARD ${MESHFOLD_TEST_CASES_PER_SHARD})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  set(always_linked "")
  foreach(source IN LISTS ARG_ALWAYS_LINKED)
    list(APPEND always_linked ${CMAKE_CURRENT_SOURCE_DIR}/src/${source})
  endforeach()
  if(always_linked)
    list(REMOVE_ITEM sources ${always_linked})
    meshfold_unity_sources(always_linked ${name}_always_linked ${always_linked})
    add_library(${name}_always_linked STATIC ${always_linked})
    target_include_directories(${name}_always_linked PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name}_always_linked PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    meshfold_use_pch(${name}_always_linked meshfold_pch)
    meshfold_library_warnings(${name}_always_linked)
  endif()
  if(sources)
    meshfold_unity_sources(sources ${name} ${sources})
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    meshfold_use_pch(${name} meshfold_pch)
    meshfold_library_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(always_linked)
    target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_always_linked>")
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(MESHFOLD_TSAN AND tests)
    # The ThreadSanitizer road runs only the tests that start threads, whose names say so: its test
    # programs are built from the test files that name threads, and the helper files without tests.
    # A test file's change reconfigures, so a thread test added to a file is not left out.
    set(thread_tests "")
    foreach(test IN LISTS tests)
      file(READ ${test} text)
      if(text MATCHES "Thread|Concurren" OR NOT text MATCHES "TEST(_F|_P)?[ \t\r\n]*\\(")
        list(APPEND thread_tests ${test})
      endif()
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tests})
    set(tests ${thread_tests})
  endif()
  if(MESHFOLD_TESTS AND tests)
    meshfold_test_shards(shards ${ARG_CASES_PER_SHARD} ${tests})
    meshfold_unity_sources(tests ${name}_tests ${tests})
    add_executable(${name}_tests ${tests})
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(NOT name IN_LIST MESHFOLD_OWN_REPORT_DIRECTORIES)
      target_link_libraries(${name}_tests PRIVATE testing_reports)
    endif()
    meshfold_use_pch(${name}_tests meshfold_test_pch)
    # A position-dependent program starts without relocating its millions of addresses, which
    # every death test's fresh process would otherwise pay again.
    target_link_options(${name}_tests PRIVATE -no-pie)
    meshfold_add_test_shards(${name}_tests ${shards})
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(MESHFOLD_BENCHMARKS AND benches)
    add_executable(${name}_bench ${benches})
    target_link_libraries(${name}_bench PRIVATE ${name} benchmark::benchmark_main)
    # The test helpers exist only in builds with the tests.
    if(MESHFOLD_TESTS)
      target_link_libraries(${name}_bench PRIVATE ${ARG_TEST_DEPS})
    endif()
  endif()
endfunction()

# meshfold_fuzzer(<name> [SOURCES ...] [DEPS ...])
#
# A libFuzzer harness of a reader of outside data, called from the CMakeLists of the library it
# drives. The harness is <folder>/fuzz/<name>.cpp (plus any further SOURCES), defining
# LLVMFuzzerTestOneInput (and LLVMFuzzerInitialize when it needs one); DEPS are the libraries it
# links. Its seed corpus and every kept crash input live in <folder>/fuzz/corpus/<name>/.
#
# - fuzz preset (clang, MESHFOLD_FUZZ): the executable "fuzz_<name>" linked with libFuzzer, put
#   in <build>/fuzzers/ beside a file "<name>.corpus" naming its corpus folder (scripts/fuzz.sh
#   runs every executable found there).
# - test preset: the same harness linked with a replay main instead, and the ctest test
#   "fuzz_replay.<name>" running it over every file of the corpus folder.
# Harnesses include "fuzz_support.hpp" for scratch files. Every harness also links
# fuzz_fatal_end.cpp, which turns the libraries' fatal ends (a critical message, a fatal
# assertion, a breakpoint trap) into an abort: libFuzzer records it as a crash and keeps the input.
set(MESHFOLD_FUZZ_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../client/source/lib/testing/fuzz)

function(meshfold_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  # Every harness links the same fatal-end handler, compiled once.
  if(NOT TARGET meshfold_fuzz_fatal_end)
    add_library(meshfold_fuzz_fatal_end OBJECT ${MESHFOLD_FUZZ_SUPPORT_DIR}/fuzz_fatal_end.cpp)
    target_link_libraries(meshfold_fuzz_fatal_end PRIVATE cstdrq)
  endif()
  set(sources ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.cpp ${ARG_SOURCES} $<TARGET_OBJECTS:meshfold_fuzz_fatal_end>)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  set(target fuzz_${name})
  if(MESHFOLD_FUZZ)
    add_executable(${target} ${sources})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzzers/${name}.corpus "${corpus}\n")
  elseif(MESHFOLD_TESTS)
    # Every replay links the same main, compiled once.
    if(NOT TARGET meshfold_fuzz_replay_main)
      add_library(meshfold_fuzz_replay_main OBJECT ${MESHFOLD_FUZZ_SUPPORT_DIR}/fuzz_replay_main.cpp)
    endif()
    add_executable(${target} ${sources} $<TARGET_OBJECTS:meshfold_fuzz_replay_main>)
    meshfold_use_pch(${target} meshfold_pch)
    add_test(NAME fuzz_replay.${name} COMMAND ${target} ${corpus})
  else()
    return()
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz ${MESHFOLD_FUZZ_SUPPORT_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} cstdrq)
endfunction()
