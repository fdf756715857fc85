# A sanitizer build (scripts/sanitize) leaves this out: the code below is
# cross-built by MinGW, which instruments nothing, and the plain build runs it.
if(STATION_SANITIZE)
  return()
endif()
# The Windows code of the LightBurn link, proven under Wine: MinGW-w64
# cross-builds it with its test program, a fake LightBurn window program and
# a fake PowerShell (tests/wine, a project of its own), and wine/run.sh runs
# them on a private X display with a private Wine prefix.
find_program(MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(XVFB Xvfb)

if(MINGW_CXX AND WINE64 AND XVFB)
  include(ExternalProject)
  set(WINE_BIN ${CMAKE_BINARY_DIR}/wine)
  set(wine_args
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_SOURCE_DIR}/wine/mingw-toolchain.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DSTATION_SOURCE=${PROJECT_SOURCE_DIR})
  find_program(CCACHE ccache)
  if(CCACHE)
    list(APPEND wine_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE})
  endif()
  ExternalProject_Add(lightburn_win32
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/wine
    BINARY_DIR ${WINE_BIN}/build
    CMAKE_ARGS ${wine_args}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  add_test(NAME test_lightburn_wine
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine/run.sh ${WINE_BIN}/build ${WINE_BIN}/prefix)
  set_tests_properties(test_lightburn_wine PROPERTIES
    ENVIRONMENT "WINE=${WINE64}" TIMEOUT 900)
else()
  add_test(NAME test_lightburn_wine
    COMMAND sh -c "echo 'MinGW-w64 (x86_64-w64-mingw32-g++-posix), wine64 or Xvfb is missing: run scripts/deps'; exit 1")
endif()
