# Every library comes from Debian's packages; scripts/setup installs them.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Boost 1.81 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

if(TOVRICK_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TOVRICK_BENCH)
  find_package(benchmark REQUIRED)
endif()
