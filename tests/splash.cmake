# The splash's own tests (test_splash*) link the splash library; they lay it
# over a plain window of their own.
foreach(src ${TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  if(name MATCHES "^test_splash")
    target_link_libraries(${name} PRIVATE station_splash)
  endif()
endforeach()
