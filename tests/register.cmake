# The register's fault tests kill a helper that claims serials in a loop
# (a station's core without its window).
add_executable(claim_loop ${CMAKE_CURRENT_SOURCE_DIR}/helpers/claim_loop.cpp)
target_link_libraries(claim_loop PRIVATE station_core)
foreach(t test_register_faults test_register_stations)
  if(TARGET ${t})
    add_dependencies(${t} claim_loop)
    target_compile_definitions(${t} PRIVATE CLAIM_LOOP="$<TARGET_FILE:claim_loop>")
  endif()
endforeach()
