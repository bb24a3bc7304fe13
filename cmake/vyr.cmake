# Helpers shared by every module's CMakeLists.txt.
#
#   vyr_test(NAME <prog> LIBS <libs...> [LABELS <labels...>] [TIMEOUT <s>] [OPTIMIZED])
#       One GoogleTest program from every *.cpp in the current folder, registered
#       with CTest under label `unit` (plus LABELS, e.g. `slow`, `interop`).
#       The sanitizer trees build test code unoptimised; OPTIMIZED keeps a program whose own
#       code does heavy work (analysing seconds of audio) at the libraries' level.
#       Tests see VYR_SOURCE_DIR, VYR_BINARY_DIR and VYR_TEST_DATA_DIR (./data), from
#       tests/support/test_paths.h, which every test source includes through its options.
#
#   vyr_fuzz(NAME <target> SOURCES <files...> LIBS <libs...> [RUNS <n>] [MALLOC_LIMIT_MB <n>])
#       A libFuzzer target (clang builds only). CTest runs it for RUNS inputs
#       (default 20000, at most VYR_FUZZ_SECONDS, 20 s unless set) starting from ./corpus,
#       with a fixed seed, and with ./<target>.dict as its dictionary when the folder has
#       one; new inputs go to a scratch folder in the build tree, never to ./corpus. `make fuzz` runs every target for longer (FUZZ_SECONDS, default 600).
#       MALLOC_LIMIT_MB fails the run on any single allocation larger than that.
#
#   vyr_bench(NAME <prog> LIBS <libs...>)
#       One Google Benchmark program from every *.cpp in the current folder.

# The one object that knows this tree's folders (tests/support/test_paths.h).
function(_vyr_test_paths_library)
  if(TARGET vyr_test_paths)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vyr_test_paths_here.cpp CONTENT
"namespace vyr::test {
extern const char* const kSourceDir = \"${CMAKE_SOURCE_DIR}\";
extern const char* const kBinaryDir = \"${CMAKE_BINARY_DIR}\";
}  // namespace vyr::test
")
  add_library(vyr_test_paths STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_paths.cpp
    ${CMAKE_BINARY_DIR}/vyr_test_paths_here.cpp)
endfunction()

function(vyr_test)
  cmake_parse_arguments(T "OPTIMIZED" "NAME;TIMEOUT" "LIBS;LABELS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${T_NAME} ${_src})
  _vyr_test_paths_library()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vyr_test_paths GTest::gtest GTest::gmock GTest::gtest_main
    Threads::Threads)
  # The folders reach the program at run time and only relative paths are on its command lines,
  # so its objects are the same in every clone (and come from the compiler cache).
  file(RELATIVE_PATH _data ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/data)
  target_compile_definitions(${T_NAME} PRIVATE VYR_TEST_DATA_SUBDIR="${_data}")
  target_compile_options(${T_NAME} PRIVATE "SHELL:-include tests/support/test_paths.h")
  if(T_OPTIMIZED AND (VYR_SANITIZE OR VYR_TSAN))
    # (SHELL: keeps the option from being folded into the same earlier one)
    target_compile_options(${T_NAME} PRIVATE "SHELL:-O1")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

set(VYR_FUZZ_SECONDS 20 CACHE STRING "Longest run of one fuzz target under CTest, in seconds")

function(vyr_fuzz)
  cmake_parse_arguments(F "" "NAME;RUNS;MALLOC_LIMIT_MB" "SOURCES;LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  set(_exe fuzz_${F_NAME})
  add_executable(${_exe} ${F_SOURCES})
  target_compile_options(${_exe} PRIVATE -fsanitize=fuzzer)
  target_link_options(${_exe} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${_exe} PRIVATE ${F_LIBS})
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/${_exe}.work)
  # A target that promises to bound its memory fails on any one allocation over its limit.
  set(_malloc_limit "")
  if(F_MALLOC_LIMIT_MB)
    set(_malloc_limit "-malloc_limit_mb=${F_MALLOC_LIMIT_MB}")
  endif()
  set(_dict "")
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${F_NAME}.dict)
    set(_dict "-dict='${CMAKE_CURRENT_SOURCE_DIR}/${F_NAME}.dict'")
  endif()
  add_test(NAME ${_exe}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      sh -c "rm -rf '${_work}' && mkdir -p '${_work}' && exec '$<TARGET_FILE:${_exe}>' -seed=1 -runs=${F_RUNS} -max_total_time=${VYR_FUZZ_SECONDS} -rss_limit_mb=2048 ${_malloc_limit} -print_final_stats=1 ${_dict} '${_work}' '${CMAKE_CURRENT_SOURCE_DIR}/corpus'")
  math(EXPR _timeout "${VYR_FUZZ_SECONDS} + 180")
  set_tests_properties(${_exe} PROPERTIES LABELS "fuzz" TIMEOUT ${_timeout})
endfunction()

function(vyr_bench)
  cmake_parse_arguments(B "" "NAME" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${B_NAME} ${_src})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  target_compile_definitions(${B_NAME} PRIVATE VYR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
