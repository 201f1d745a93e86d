# Fuzz targets: libFuzzer programs of the fuzz build.
#
# The fuzz build is a third host build (build/fuzz, configured by
# scripts/build.sh) made by clang with -DQUIL_FUZZ=ON. Everything in it is
# compiled with -fsanitize=fuzzer-no-link,address,undefined, so the system
# libraries a target links carry coverage and the sanitizers; the targets are
# linked with -fsanitize=fuzzer. The host and firmware builds ignore
# quil_fuzzer, and the fuzz build compiles nothing but the fuzz targets and
# what they need (the target QuilFuzzers).
#
#   quil_fuzzer(Name SOURCES ... [LIBS ...] [SEEDS dir-or-file ...]
#               [DEPENDS target ...] [MAX_LEN bytes] [DICT file])
#
#   SOURCES   define QuilFuzzOneInput (Simulation/Include/Sim/Fuzz.h), called
#             once per input with a clean debug log. An ASSERT of the system
#             code is a dead loop outside any RunUntilStop, so it aborts and
#             libFuzzer reports it with the input's debug output. What is
#             set up once (the host firmware, say) goes into the target's own
#             LLVMFuzzerInitialize, so that its blocks are not taken for the
#             first input's leak.
#   LIBS      system libraries (the base library and the simulated machine
#             come with every target).
#   SEEDS     the project's own fixtures: existing files are copied into the
#             target's seed folder at build time, every other path is a
#             folder read as it is (one that a target in DEPENDS fills at
#             build time, for fixtures made by the build). Relative paths
#             are taken from the current source folder.
#   MAX_LEN   the longest input libFuzzer makes (default 4096).
#   DICT      a libFuzzer dictionary of the format's tokens.
#
# Each target is a CTest test labelled "fuzz" that runs for
# QUIL_FUZZ_SECONDS (default 20) on a scratch corpus in
# build/fuzz/FuzzCorpus/Name seeded as above; a finding is written to
# build/fuzz/FuzzFindings/Name-* and fails the test. scripts/test.sh runs
# them all; scripts/fuzz.sh runs chosen ones for longer from the same
# corpus, seeds and options (build/fuzz/Fuzzers/Name.args).

set(QUIL_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs as a test")

if(QUIL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz build needs clang (libFuzzer): configure it with CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_custom_target(QuilFuzzers)
  # Only the targets of this configuration leave their arguments here.
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/Fuzzers)
endif()

function(quil_fuzzer NAME)
  if(NOT QUIL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "MAX_LEN;DICT" "SOURCES;LIBS;SEEDS;DEPENDS" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  quil_base_link_group(_base)
  add_executable(${NAME} EXCLUDE_FROM_ALL ${F_SOURCES})
  target_include_directories(${NAME} PRIVATE ${QUIL_ROOT}/Include ${QUIL_ROOT}/Simulation/Include)
  target_compile_options(${NAME} PRIVATE -g ${QUIL_PREFIX_MAP})
  target_link_libraries(${NAME} PRIVATE ${F_LIBS} ${_base} QuilSim QuilFuzzMain)
  target_link_options(${NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(QuilFuzzers ${NAME})
  if(F_DEPENDS)
    add_dependencies(${NAME} ${F_DEPENDS})
  endif()

  # Seed folders as they are; single files gathered into one folder.
  set(_seed_dirs)
  set(_seed_files)
  foreach(_seed IN LISTS F_SEEDS)
    get_filename_component(_seed ${_seed} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(EXISTS ${_seed} AND NOT IS_DIRECTORY ${_seed})
      list(APPEND _seed_files ${_seed})
    else()
      list(APPEND _seed_dirs ${_seed})
    endif()
  endforeach()
  if(_seed_files)
    set(_gathered ${CMAKE_BINARY_DIR}/FuzzSeeds/${NAME})
    set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.seeds.stamp)
    add_custom_command(OUTPUT ${_stamp}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_gathered}
      COMMAND ${CMAKE_COMMAND} -E copy ${_seed_files} ${_gathered}
      COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
      DEPENDS ${_seed_files} ${F_DEPENDS}
      VERBATIM)
    add_custom_target(${NAME}Seeds DEPENDS ${_stamp})
    add_dependencies(${NAME} ${NAME}Seeds)
    list(APPEND _seed_dirs ${_gathered})
  endif()

  set(_corpus ${CMAKE_BINARY_DIR}/FuzzCorpus/${NAME})
  set(_findings ${CMAKE_BINARY_DIR}/FuzzFindings)
  file(MAKE_DIRECTORY ${_corpus} ${_findings})
  set(_options -max_len=${F_MAX_LEN} -timeout=10 -rss_limit_mb=1024 -print_final_stats=1
    -artifact_prefix=${_findings}/${NAME}-)
  if(F_DICT)
    get_filename_component(_dict ${F_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _options -dict=${_dict})
  endif()

  add_test(NAME ${NAME}
    COMMAND ${NAME} -max_total_time=${QUIL_FUZZ_SECONDS} ${_options} ${_corpus} ${_seed_dirs})
  math(EXPR _timeout "${QUIL_FUZZ_SECONDS} + 120")
  set_tests_properties(${NAME} PROPERTIES LABELS fuzz TIMEOUT ${_timeout})

  # For scripts/fuzz.sh: the program, then one argument per line.
  list(JOIN _options "\n" _option_lines)
  list(JOIN _seed_dirs "\n" _seed_lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/Fuzzers/${NAME}.args
    CONTENT "$<TARGET_FILE:${NAME}>\n${_option_lines}\n${_corpus}\n${_seed_lines}\n")
endfunction()
