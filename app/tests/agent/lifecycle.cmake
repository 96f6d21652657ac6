# The app's entry and lifecycle, the tray icon, the window manager and the lock controller.

# In one process on the offscreen platform, over a model on fakes.
kivo_app_test(app_agent_lifecycle_tests WIDGETS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_delegate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tray_test.cpp
  LIBS kivo_agent)

# The lock windows on an offscreen platform with two screens.
kivo_app_test(app_agent_lock_tests WIDGETS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lock_controller_test.cpp
  LIBS kivo_agent
  ENV "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/two_screens.json")

# The probe: the app delegate, the model and the production parts as in kivo, with plain widgets for
# the views. Its twin carries another identifier: a program that is not kivo.
foreach(_probe kivo_lifecycle_probe kivo_lifecycle_probe_other)
  add_executable(${_probe} ${CMAKE_CURRENT_LIST_DIR}/lifecycle_probe.cpp)
  target_link_libraries(${_probe} PRIVATE kivo_agent)
  set_target_properties(${_probe} PROPERTIES AUTOMOC ON)
endforeach()
target_compile_definitions(kivo_lifecycle_probe PRIVATE KIVO_PROBE_IDENTIFIER="com.tarnholm.kivo.mac")
target_compile_definitions(kivo_lifecycle_probe_other PRIVATE KIVO_PROBE_IDENTIFIER="com.tarnholm.kivo.lifecycle-other")

# Real processes of the probe. These programs re-run themselves under their wrappers (a private
# keyring; and a logind of their own for the quit rule), so they have mains of their own. Further
# arguments are labels besides app.
function(_kivo_lifecycle_process_test target source)
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE kivo_agent GTest::gtest)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/app/tests/support)
  add_dependencies(${target} kivo_lifecycle_probe kivo_lifecycle_probe_other)
  target_compile_definitions(${target} PRIVATE
    KIVO_PROBE="$<TARGET_FILE:kivo_lifecycle_probe>"
    KIVO_PROBE_OTHER="$<TARGET_FILE:kivo_lifecycle_probe_other>"
    KIVO_CORE_LIBRARY="$<TARGET_FILE:kivo_core>"
    KIVO_WITH_KEYRING="${PROJECT_SOURCE_DIR}/scripts/with-keyring.sh"
    KIVO_WITH_LOGIND="${PROJECT_SOURCE_DIR}/scripts/with-logind.sh")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  kivo_test_properties(${target} LABELS ${ARGN})
endfunction()
_kivo_lifecycle_process_test(app_agent_lifecycle_process_tests
  ${CMAKE_CURRENT_LIST_DIR}/lifecycle_process_test.cpp)
_kivo_lifecycle_process_test(app_agent_lifecycle_logind_tests
  ${CMAKE_CURRENT_LIST_DIR}/lifecycle_logind_test.cpp dbus)

# The lock on a real X server: the program re-runs itself under scripts/with-x11.sh.
find_package(X11 REQUIRED)
add_executable(app_agent_lock_x11_tests
  ${CMAKE_CURRENT_LIST_DIR}/lock_x11_test.cpp ${CMAKE_CURRENT_LIST_DIR}/x11_other_client.cpp)
target_link_libraries(app_agent_lock_x11_tests PRIVATE kivo_agent kivo_test_support X11::X11 GTest::gtest)
target_include_directories(app_agent_lock_x11_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(app_agent_lock_x11_tests PRIVATE
  KIVO_WITH_X11="${PROJECT_SOURCE_DIR}/scripts/with-x11.sh")
set_target_properties(app_agent_lock_x11_tests PROPERTIES AUTOMOC ON)
gtest_discover_tests(app_agent_lock_x11_tests DISCOVERY_TIMEOUT 60)
# The program picks its Qt platform itself (xcb under the wrapper).
kivo_test_properties(app_agent_lock_x11_tests LABELS x11)
