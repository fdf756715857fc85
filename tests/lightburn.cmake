# LightBurn link tests. Most use ports of their own; the one that checks
# LightBurn's real ports (19840/19841) must not overlap any other test.
if(TEST test_lightburn_ports)
  set_tests_properties(test_lightburn_ports PROPERTIES RUN_SERIAL TRUE)
endif()

# The Windows adapter (lightburn/platform_win.cpp) includes no Windows header
# of its own: compiling it here lets a Linux build catch its mistakes.
add_library(lightburn_platform_win_check OBJECT ${PROJECT_SOURCE_DIR}/station/lightburn/platform_win.cpp)
target_link_libraries(lightburn_platform_win_check PRIVATE station_core)

# The stand-in osascript the macOS tests put on PATH.
if(TARGET test_lightburn_mac)
  target_compile_definitions(test_lightburn_mac PRIVATE
    OSASCRIPT_STANDIN_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/standins/osascript")
endif()
