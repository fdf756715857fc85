# The register's fault test kills a helper that claims serials in a loop.
add_executable(claim_loop ${CMAKE_CURRENT_SOURCE_DIR}/helpers/claim_loop.cpp)
target_link_libraries(claim_loop PRIVATE station_core)
if(TARGET test_register_faults)
  add_dependencies(test_register_faults claim_loop)
  target_compile_definitions(test_register_faults PRIVATE CLAIM_LOOP="$<TARGET_FILE:claim_loop>")
endif()
