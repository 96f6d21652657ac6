# The app model: start, tick, refresh, apply, notices, user actions, the running-profiles file and
# the update check, over a FakeCore and the enforcers' fakes; plus its platform helpers (device
# name, install identity). Widgets: the lock controller opens (offscreen) windows.
kivo_app_test(app_agent_model_tests WIDGETS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/model_start_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_apply_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_actions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_update_check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_name_test.cpp
  LIBS kivo_agent)

# start() with the real core and a real keyring: the program re-runs itself under
# scripts/with-keyring.sh (private session bus and gnome-keyring).
kivo_app_test(app_agent_model_keyring_tests WIDGETS
  LABELS dbus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_keyring_test.cpp
  LIBS kivo_agent)
target_compile_definitions(app_agent_model_keyring_tests PRIVATE
  KIVO_WITH_KEYRING="${PROJECT_SOURCE_DIR}/scripts/with-keyring.sh")
