# A static library made of every .cpp below the folders (new files are picked
# up on the next build without editing this file).
function(sonello_glob_library name)
  set(_src "")
  foreach(_dir ${ARGN})
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${_dir}/*.cpp)
    list(APPEND _src ${_found})
  endforeach()
  if(NOT _src)
    set(_empty ${CMAKE_BINARY_DIR}/empty_${name}.cpp)
    file(WRITE ${_empty} "// no sources yet\n")
    set(_src ${_empty})
  endif()
  add_library(${name} STATIC ${_src})
  target_link_libraries(${name} PUBLIC sonello_options)
endfunction()

# Every tests/**/*Test.cpp is one executable and one CTest test, named after
# its path (tests/portable/analysis/GainAnalysisTest.cpp -> portable_analysis_GainAnalysisTest).
# A file that contains the word SONELLO_THREADED_TEST is labelled "threaded"
# and also runs in the ThreadSanitizer build; SONELLO_SLOW_TEST marks "slow".
#   EXCLUDE folders   first-level folders below `root` left to another call
#   PREFIX text       begins every test name (the folder's name and "_" when
#                     `root` is a subfolder of tests/)
#   LINK targets      linked besides the core (a front end's library)
#   DEPENDS targets   built first (a program the tests run)
function(sonello_add_tests root)
  cmake_parse_arguments(ARG "" "PREFIX" "EXCLUDE;LINK;DEPENDS" ${ARGN})
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${root}/*Test.cpp)
  foreach(_t ${_tests})
    file(RELATIVE_PATH _rel ${root} ${_t})
    string(REGEX REPLACE "/.*" "" _top ${_rel})
    if(_top IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    string(REGEX REPLACE "\\.cpp$" "" _name ${_rel})
    string(REPLACE "/" "_" _name ${_name})
    set(_name "${ARG_PREFIX}${_name}")
    file(STRINGS ${_t} _threaded REGEX "SONELLO_THREADED_TEST")
    file(STRINGS ${_t} _slow REGEX "SONELLO_SLOW_TEST")
    if(SONELLO_SANITIZE STREQUAL "tsan" AND NOT _threaded)
      continue()
    endif()
    add_executable(${_name} ${_t})
    target_link_libraries(${_name} PRIVATE sonelloCore ${ARG_LINK} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${_name} PRIVATE SONELLO_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(ARG_DEPENDS)
      add_dependencies(${_name} ${ARG_DEPENDS})
    endif()
    add_test(NAME ${_name} COMMAND ${_name})
    set(_labels "")
    if(_threaded)
      list(APPEND _labels threaded)
    endif()
    if(_slow)
      list(APPEND _labels slow)
    endif()
    set_tests_properties(${_name} PROPERTIES
      LABELS "${_labels}"
      TIMEOUT 900
      ENVIRONMENT "SONELLO_SOURCE_DIR=${CMAKE_SOURCE_DIR};SONELLO_BINARY_DIR=${CMAKE_BINARY_DIR};TSAN_OPTIONS=halt_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endforeach()
endfunction()

# bench/*.cpp are Google Benchmark programs (bench_<name>); scripts beside
# them time whole runs.
function(sonello_add_benchmarks root)
  if(NOT benchmark_FOUND)
    return()
  endif()
  file(GLOB _benches CONFIGURE_DEPENDS ${root}/*.cpp)
  foreach(_b ${_benches})
    get_filename_component(_name ${_b} NAME_WE)
    add_executable(bench_${_name} ${_b})
    target_link_libraries(bench_${_name} PRIVATE sonelloCore benchmark::benchmark)
    # Only the benchmarks get the source path: as a definition everywhere it
    # would make every compiler cache entry depend on where the tree lies.
    target_compile_definitions(bench_${_name} PRIVATE SONELLO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()

# tests/fuzz/*Fuzz.cpp are libFuzzer targets (fuzz_<name>); built with clang only.
# A target whose file contains the word SONELLO_FUZZ_CORE links the portable
# core too (the tag and library code, with its Linux halves); the others only the
# toolkit, so that they build quickly.
function(sonello_add_fuzzers root)
  file(GLOB _fuzz CONFIGURE_DEPENDS ${root}/*Fuzz.cpp)
  foreach(_f ${_fuzz})
    get_filename_component(_name ${_f} NAME_WE)
    add_executable(fuzz_${_name} ${_f})
    target_compile_options(fuzz_${_name} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(fuzz_${_name} PRIVATE -fsanitize=fuzzer,address)
    file(STRINGS ${_f} _core REGEX "SONELLO_FUZZ_CORE")
    if(_core)
      target_link_libraries(fuzz_${_name} PRIVATE sonelloCore)
    else()
      target_link_libraries(fuzz_${_name} PRIVATE keloCore)
    endif()
  endforeach()
endfunction()
