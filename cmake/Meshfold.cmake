# One helper gives every library and its tests the same shape.
#
# meshfold_module(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [ALWAYS_LINKED ...])
#
# - The library's public headers live in <folder>/include/<name>/..., included as "<name>/x.hpp".
# - Its sources are every .cpp below <folder>/src; with none it is a header-only library.
# - Its tests are every .cpp in <folder>/tests, built into one executable "<name>_tests" whose
#   cases ctest lists when it runs (a build never runs test code).
# - Benchmarks are every .cpp in <folder>/bench, built into "<name>_bench" with the bench preset.
# - ALWAYS_LINKED names sources (relative to <folder>/src) whose static objects must run before
#   main although nothing refers to them: registrations of types, named constants. A static
#   library would leave such objects out of an executable, so they go into "<name>_always_linked",
#   which every program that links <name> links whole (whole-archive). That library comes after
#   <name> on the link line: its sources may use the module's DEPS and inline code only.
function(meshfold_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;ALWAYS_LINKED" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  set(always_linked "")
  foreach(source IN LISTS ARG_ALWAYS_LINKED)
    list(APPEND always_linked ${CMAKE_CURRENT_SOURCE_DIR}/src/${source})
  endforeach()
  if(always_linked)
    list(REMOVE_ITEM sources ${always_linked})
    add_library(${name}_always_linked STATIC ${always_linked})
    target_include_directories(${name}_always_linked PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name}_always_linked PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(always_linked)
    target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_always_linked>")
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(MESHFOLD_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT 300
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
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
  set(sources ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.cpp ${ARG_SOURCES} ${MESHFOLD_FUZZ_SUPPORT_DIR}/fuzz_fatal_end.cpp)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  set(target fuzz_${name})
  if(MESHFOLD_FUZZ)
    add_executable(${target} ${sources})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzzers/${name}.corpus "${corpus}\n")
  elseif(MESHFOLD_TESTS)
    add_executable(${target} ${sources} ${MESHFOLD_FUZZ_SUPPORT_DIR}/fuzz_replay_main.cpp)
    add_test(NAME fuzz_replay.${name} COMMAND ${target} ${corpus})
  else()
    return()
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz ${MESHFOLD_FUZZ_SUPPORT_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} cstdrq)
endfunction()
