# Test, fuzz and benchmark targets, each declared in one call beside its code.
#
#   velk_add_test(NAME GTEST|QTEST SOURCES file...
#                 [LIBRARIES lib...] [DEFINITIONS def...] [ENVIRONMENT VAR=value...]
#                 [TIMEOUT seconds] [FUNCTION_TIMEOUT milliseconds] [CASES function...]
#                 [LAUNCHER command...])
#
# GTEST: a GoogleTest program whose cases CTest lists one by one.
# QTEST: a QtTest program run headless (offscreen). Qt's own watchdog ends a
#   test function that hangs after FUNCTION_TIMEOUT, and a QSKIP counts as
#   skipped. With CASES, each named function runs in a process of its own.
# LAUNCHER: the command that runs the test program, its arguments after it.
# Every test program is also a dependency of velk_gtest_tests or velk_qt_tests,
# so that a tree can build just one kind.
#
#   velk_add_fuzz_target(NAME SOURCES file... [LIBRARIES lib...])
#
# A libFuzzer program on the core as the tree built it (VELK_FUZZ compiles
# everything with -fsanitize=fuzzer-no-link), in BUILD/fuzz with its own
# corpus and artifact folders beside it, starting from the journal seeds
# (BUILD/fuzz/seeds), and a bounded run labelled "fuzz" for the test command.
#
#   velk_add_benchmark(NAME SOURCES file... [LIBRARIES lib...])
#
# A Google Benchmark program, part of the velk_benchmarks target.

set(VELK_TEST_FUNCTION_TIMEOUT 120000 CACHE STRING
    "Milliseconds before Qt's watchdog ends a hanging QtTest function")

function(velk_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 test "GTEST;QTEST" "TIMEOUT;FUNCTION_TIMEOUT"
                        "SOURCES;LIBRARIES;DEFINITIONS;ENVIRONMENT;CASES;LAUNCHER")
  if(test_GTEST EQUAL test_QTEST)
    message(FATAL_ERROR "velk_add_test(${name}): say GTEST or QTEST")
  endif()
  if(NOT test_TIMEOUT)
    set(test_TIMEOUT 120)
  endif()
  add_executable(${name} ${test_SOURCES})
  target_compile_definitions(${name} PRIVATE ${test_DEFINITIONS})

  if(test_GTEST)
    target_link_libraries(${name} PRIVATE ${test_LIBRARIES} GTest::gtest_main)
    gtest_discover_tests(${name} PROPERTIES TIMEOUT ${test_TIMEOUT} LABELS gtest
                         ENVIRONMENT "${test_ENVIRONMENT}")
    set(kind gtest)
  else()
    if(NOT test_FUNCTION_TIMEOUT)
      set(test_FUNCTION_TIMEOUT ${VELK_TEST_FUNCTION_TIMEOUT})
    endif()
    target_link_libraries(${name} PRIVATE ${test_LIBRARIES} Qt6::Test)
    set(environment QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=${test_FUNCTION_TIMEOUT}
                    ${test_ENVIRONMENT})
    set(tests "")
    if(test_CASES)
      foreach(case IN LISTS test_CASES)
        add_test(NAME ${name}.${case} COMMAND ${test_LAUNCHER} $<TARGET_FILE:${name}> ${case})
        list(APPEND tests ${name}.${case})
      endforeach()
    else()
      add_test(NAME ${name} COMMAND ${test_LAUNCHER} $<TARGET_FILE:${name}>)
      set(tests ${name})
    endif()
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${environment}" LABELS qt
      TIMEOUT ${test_TIMEOUT} SKIP_REGULAR_EXPRESSION "SKIP   : ")
    set(kind qt)
  endif()

  if(NOT TARGET velk_${kind}_tests)
    add_custom_target(velk_${kind}_tests)
  endif()
  add_dependencies(velk_${kind}_tests ${name})
endfunction()

set(VELK_FUZZ_SECONDS 60 CACHE STRING "Length of each fuzz target's run in the test command")
# Every fuzz program, its corpus and artifact folders, and the shared seeds.
set(VELK_FUZZ_DIR ${PROJECT_BINARY_DIR}/fuzz)
set(VELK_FUZZ_SEED_DIR ${VELK_FUZZ_DIR}/seeds)

function(velk_add_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${fuzz_SOURCES})
  target_link_libraries(${name} PRIVATE ${fuzz_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELK_FUZZ_DIR})
  set(corpus ${VELK_FUZZ_DIR}/${name}-corpus)
  set(artifacts ${VELK_FUZZ_DIR}/${name}-artifacts)
  file(MAKE_DIRECTORY ${corpus} ${artifacts})

  if(NOT TARGET velk_fuzz_targets)
    add_custom_target(velk_fuzz_targets)
  endif()
  add_dependencies(velk_fuzz_targets ${name} velk_fuzz_seeds)

  # New inputs go to the corpus folder; the seeds stay as generated.
  add_test(NAME ${name}_short
    COMMAND ${name} -max_total_time=${VELK_FUZZ_SECONDS} -malloc_limit_mb=32 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${artifacts}/ ${corpus} ${VELK_FUZZ_SEED_DIR})
  set_tests_properties(${name}_short PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

function(velk_add_benchmark name)
  cmake_parse_arguments(PARSE_ARGV 1 bench "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${bench_SOURCES})
  target_link_libraries(${name} PRIVATE ${bench_LIBRARIES})
  if(NOT TARGET velk_benchmarks)
    add_custom_target(velk_benchmarks)
  endif()
  add_dependencies(velk_benchmarks ${name})
endfunction()
