# The disk-fault tests: a helper that saves one of the station's files in a
# loop (killed at random moments), and a tmpfs mounted small for a full disk.
add_executable(save_loop ${CMAKE_CURRENT_SOURCE_DIR}/helpers/save_loop.cpp)
target_link_libraries(save_loop PRIVATE station_ui)
if(TARGET test_disk_faults)
  add_dependencies(test_disk_faults save_loop)
  target_compile_definitions(test_disk_faults PRIVATE SAVE_LOOP="$<TARGET_FILE:save_loop>")
endif()
