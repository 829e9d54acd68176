# Compile options every target of the project shares, through one interface target.
add_library(tovrick_options INTERFACE)
target_compile_options(tovrick_options INTERFACE -Wall -Wextra
  # g++ 12 reports false -Wrestrict overlaps inside std::string at -O2 (GCC bug 105329).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
  # Its optimiser also reports false -Warray-bounds, -Wstringop-* and -Wmaybe-uninitialized on vector
  # growth and on moves of variants and expected values; the dev build keeps these checks.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-array-bounds -Wno-maybe-uninitialized -Wno-stringop-overflow -Wno-stringop-overread>)
target_compile_features(tovrick_options INTERFACE cxx_std_23)
# Every test binary carries the libraries' debug information; compressed it takes about a third
# less disk. Debuggers and the sanitizers' symbolizers read the compressed sections.
target_compile_options(tovrick_options INTERFACE -gz)
target_link_options(tovrick_options INTERFACE -gz)

if(TOVRICK_SANITIZE)
  target_compile_options(tovrick_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tovrick_options INTERFACE -fsanitize=address,undefined)
endif()

if(TOVRICK_TSAN)
  # Asio's fenced blocks use std::atomic_thread_fence, which g++ warns ThreadSanitizer
  # does not model (-Wtsan); Asio's handler queues synchronise through mutexes anyway.
  target_compile_options(tovrick_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
    $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(tovrick_options INTERFACE -fsanitize=thread)
endif()

if(TOVRICK_FUZZ)
  # Instrument the libraries for coverage; the fuzz targets add the libFuzzer driver.
  target_compile_options(tovrick_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(tovrick_options INTERFACE -fsanitize=address,undefined)
endif()

# Adds a test executable built from the given sources and registers its cases with CTest.
function(tovrick_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tovrick_options ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TOVRICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
