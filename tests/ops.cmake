# Running a station for real: one station per app folder, parts left at the
# laser by a station killed mid-job, the traceability export and the package.

# The real station window in a process of its own, killed mid-job by
# test_gui_at_laser.
add_executable(station_at_laser ${CMAKE_CURRENT_SOURCE_DIR}/helpers/station_at_laser.cpp
                                ${CMAKE_CURRENT_SOURCE_DIR}/support/recording_windows.cpp)
target_include_directories(station_at_laser PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(station_at_laser PRIVATE station_ui Qt6::Test)
if(TARGET test_gui_at_laser)
  add_dependencies(test_gui_at_laser station_at_laser)
  target_compile_definitions(test_gui_at_laser PRIVATE STATION_AT_LASER="$<TARGET_FILE:station_at_laser>")
endif()

# Second starts of the real station program.
if(TARGET test_station_instance)
  target_compile_definitions(test_station_instance PRIVATE STATION_EXE="$<TARGET_FILE:station>")
  add_dependencies(test_station_instance station)
endif()

# The Debian package, made from this build and started from a scratch root.
if(UNIX AND NOT APPLE)
  add_test(NAME test_package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/run.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(test_package PROPERTIES TIMEOUT 2400)
endif()
