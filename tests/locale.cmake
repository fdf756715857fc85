# The same tests again under a comma-decimal locale (German). The window
# toolkit adopts the system's locale for the C library, so a number written
# or read through it would come out as "1,5"; these runs show the station's
# files and messages stay the same. The locale is made by localedef into the
# build folder (no system change needed) and found through LOCPATH.
find_program(LOCALEDEF localedef)
set(STATION_LOCALE_DIR ${CMAKE_BINARY_DIR}/locale)
if(LOCALEDEF AND EXISTS /usr/share/i18n/locales/de_DE)
  add_test(NAME locale_de_DE_setup
    COMMAND ${CMAKE_COMMAND} -DLOCALEDEF=${LOCALEDEF} -DOUT=${STATION_LOCALE_DIR}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/support/make_locale.cmake)
  set_tests_properties(locale_de_DE_setup PROPERTIES FIXTURES_SETUP comma_locale)

  # The programs that write or read numbers in files, messages and the log.
  set(COMMA_LOCALE_TESTS
    test_common test_numbers test_config test_lbrn_doc test_nudge test_quick_job
    test_program_jobs test_programs test_csv_lists test_codes test_render
    test_lightburn_link test_lightburn_prefs test_station_start test_gui_setup)
  foreach(name ${COMMA_LOCALE_TESTS})
    if(TEST ${name})
      add_test(NAME ${name}_de_DE COMMAND ${name})
      set_tests_properties(${name}_de_DE PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;LC_ALL=de_DE.UTF-8;LANG=de_DE.UTF-8;LOCPATH=${STATION_LOCALE_DIR};STATION_TEST_COMMA_LOCALE=1"
        FIXTURES_REQUIRED comma_locale
        TIMEOUT ${TEST_TIMEOUT})
    endif()
  endforeach()
  # The jobs' self-check and the confirm screen's module size ("0.24 mm").
  if(TEST test_gui_self_check)
    add_test(NAME test_gui_self_check_de_DE COMMAND test_gui_self_check
      --gtest_filter=SelfCheckTest.GoodJobs*:SelfCheckTest.Confirm*)
    set_tests_properties(test_gui_self_check_de_DE PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;LC_ALL=de_DE.UTF-8;LANG=de_DE.UTF-8;LOCPATH=${STATION_LOCALE_DIR};STATION_TEST_COMMA_LOCALE=1"
      FIXTURES_REQUIRED comma_locale
      TIMEOUT ${TEST_TIMEOUT})
  endif()
  # One whole part cycle against the stand-in LightBurn (started by the
  # station, so it runs under the same locale): the marked job must decode.
  if(TEST test_gui_cycle)
    add_test(NAME test_gui_cycle_de_DE COMMAND test_gui_cycle
      --gtest_filter=CycleTest.TheStationStartsLightBurnThenEachPartIsLasedScannedAndRecorded)
    set_tests_properties(test_gui_cycle_de_DE PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;LC_ALL=de_DE.UTF-8;LANG=de_DE.UTF-8;LOCPATH=${STATION_LOCALE_DIR};STATION_TEST_COMMA_LOCALE=1"
      FIXTURES_REQUIRED comma_locale
      TIMEOUT ${TEST_TIMEOUT})
  endif()
else()
  message(STATUS "localedef or the de_DE locale source is missing: no comma-decimal test runs")
endif()
