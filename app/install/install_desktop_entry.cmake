# Runs at install time: writes the desktop entry with Exec naming the installed program and installs
# it under share/applications. Expects KIVO_DESKTOP_TEMPLATE and KIVO_DESKTOP_OUTPUT.

set(_kivo_program "${CMAKE_INSTALL_PREFIX}/bin/kivo")

# Quoting by the Desktop Entry rules: an argument with a reserved character goes in double quotes,
# in which '"', '`', '$' and '\' take a backslash; the key's value is then a string, in which every
# backslash is written twice; '%' introduces field codes and is written '%%'.
set(_kivo_exec "${_kivo_program}")
if(_kivo_exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" _kivo_exec "${_kivo_exec}")
  string(REPLACE "\"" "\\\"" _kivo_exec "${_kivo_exec}")
  string(REPLACE "`" "\\`" _kivo_exec "${_kivo_exec}")
  string(REPLACE "$" "\\$" _kivo_exec "${_kivo_exec}")
  set(_kivo_exec "\"${_kivo_exec}\"")
  string(REPLACE "\\" "\\\\" _kivo_exec "${_kivo_exec}")
endif()
string(REPLACE "%" "%%" _kivo_exec "${_kivo_exec}")
if(_kivo_exec MATCHES "\n")
  message(FATAL_ERROR "the install prefix holds a line break: no desktop entry can name it")
endif()

set(KIVO_DESKTOP_EXEC "${_kivo_exec}")
configure_file("${KIVO_DESKTOP_TEMPLATE}" "${KIVO_DESKTOP_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${KIVO_DESKTOP_OUTPUT}")
