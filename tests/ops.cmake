# Running a station for real: one station per app folder, parts left at the
# laser by a station killed mid-job, the traceability export and the package.

# Second starts of the real station program.
if(TARGET test_station_instance)
  target_compile_definitions(test_station_instance PRIVATE STATION_EXE="$<TARGET_FILE:station>")
  add_dependencies(test_station_instance station)
endif()
