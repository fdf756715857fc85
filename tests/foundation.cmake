# The start-up test runs the real station program.
if(TARGET test_station_start)
  target_compile_definitions(test_station_start PRIVATE STATION_EXE="$<TARGET_FILE:station>")
  add_dependencies(test_station_start station)
endif()
