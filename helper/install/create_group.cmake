# Creates the system group KIVO_HELPER_GROUP (default "kivo") when it does not exist yet, the
# installer is root and the install is not staged (DESTDIR). Harmless otherwise: it only says what
# it left out. Run by `cmake --install`, or on its own with `cmake -P`.
if(NOT DEFINED KIVO_HELPER_GROUP)
  set(KIVO_HELPER_GROUP "kivo")
endif()

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "kivo: staged install, group ${KIVO_HELPER_GROUP} left to the package")
  return()
endif()

execute_process(COMMAND /usr/bin/id -u OUTPUT_VARIABLE _kivo_uid OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _kivo_id_result)
execute_process(COMMAND /usr/bin/getent group "${KIVO_HELPER_GROUP}"
                RESULT_VARIABLE _kivo_getent_result OUTPUT_QUIET ERROR_QUIET)
if(_kivo_getent_result EQUAL 0)
  message(STATUS "kivo: group ${KIVO_HELPER_GROUP} exists")
elseif(NOT _kivo_id_result EQUAL 0 OR NOT _kivo_uid STREQUAL "0")
  message(WARNING "kivo: not installing as root, so the group ${KIVO_HELPER_GROUP} was not created; "
                  "setting the website helper up in kivo creates it")
else()
  execute_process(COMMAND /usr/sbin/groupadd --system "${KIVO_HELPER_GROUP}" RESULT_VARIABLE _kivo_groupadd_result)
  if(_kivo_groupadd_result EQUAL 0)
    message(STATUS "kivo: created the system group ${KIVO_HELPER_GROUP}")
  else()
    message(WARNING "kivo: groupadd --system ${KIVO_HELPER_GROUP} failed (${_kivo_groupadd_result})")
  endif()
endif()
