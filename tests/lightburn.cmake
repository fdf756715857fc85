# LightBurn link tests. Most use ports of their own; the one that checks
# LightBurn's real ports (19840/19841) must not overlap any other test.
if(TEST test_lightburn_ports)
  set_tests_properties(test_lightburn_ports PROPERTIES RUN_SERIAL TRUE)
endif()
