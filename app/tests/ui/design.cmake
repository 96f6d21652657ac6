# The design system, the emergency screen and the lock view (offscreen widgets, real model over the
# fake core), and the gallery's smoke run.
kivo_app_test(app_ui_design_tests WIDGETS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/formats_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/components_test.cpp
  LIBS kivo_ui)

kivo_app_test(app_ui_emergency_tests WIDGETS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/emergency_test.cpp
  LIBS kivo_ui)

kivo_app_test(app_ui_lock_view_tests WIDGETS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lock_view_test.cpp
  LIBS kivo_ui)

# Every registered screen state builds and draws something, light and dark.
add_test(NAME app_ui_gallery_smoke
  COMMAND ${CMAKE_COMMAND} -DGALLERY=$<TARGET_FILE:kivo_gallery> -DOUT=${CMAKE_CURRENT_BINARY_DIR}/gallery_smoke
          -P ${CMAKE_SOURCE_DIR}/app/ui/gallery/gallery_smoke.cmake)
set_tests_properties(app_ui_gallery_smoke PROPERTIES LABELS app TIMEOUT 180)
