# The menu window, the pairing screen and the settings window, over a real model on fakes.

kivo_app_test(app_ui_screens_tests WIDGETS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/menu_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pairing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qr_code_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_general_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devices_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/profiles_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/normalized_domain_test.cpp
  LIBS kivo_ui kivo_agent)

# The tray icon and the windows on a real X server with a tray host: the program re-runs itself
# under scripts/with-x11.sh. Its captures land in the build tree's screenshots/x11 folder.
add_executable(app_ui_screens_x11_tests ${CMAKE_CURRENT_LIST_DIR}/tray_x11_test.cpp)
target_link_libraries(app_ui_screens_x11_tests PRIVATE kivo_ui kivo_agent kivo_test_support GTest::gtest
  PkgConfig::XCB)
target_compile_definitions(app_ui_screens_x11_tests PRIVATE
  KIVO_WITH_X11="${PROJECT_SOURCE_DIR}/scripts/with-x11.sh"
  KIVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/x11")
set_target_properties(app_ui_screens_x11_tests PROPERTIES AUTOMOC ON)
gtest_discover_tests(app_ui_screens_x11_tests DISCOVERY_TIMEOUT 60)
# The program picks its Qt platform itself (xcb under the wrapper).
kivo_test_properties(app_ui_screens_x11_tests LABELS x11)
