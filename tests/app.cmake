# The window layer's controllers, tested without a window, link it too.
foreach(t test_part_cycle test_supervisor test_redlight)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE station_ui)
  endif()
endforeach()
