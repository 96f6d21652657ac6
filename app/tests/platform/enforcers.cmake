# The platform pieces under the enforcers: which app a process is, the desktop entries and which of
# them the system installed (as root, in a private mount namespace: see system_data_folder.h), the
# process table over the real /proc, the helper's registration through systemctl/pkexec stand-ins,
# and the autostart file.
kivo_app_test(app_platform_enforcers_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_identity_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_entries_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/proc_process_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/executable_hashes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/systemd_service_registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/autostart_record_test.cpp
  LIBS kivo_platform)
