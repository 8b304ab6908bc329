# qorv3_find_dependency(<package> PACKAGES <debian packages...> FOR <what needs it>
#                       [OPTION <option that turns it off>] [ARGS <find_package arguments...>])
#
# find_package(<package> <ARGS> QUIET), or a stop that says what to install.
# CMake's own message for a missing package names search variables and file
# names ("Could not find a package configuration file provided by CLI11 ...
# CLI11Config.cmake"), not the package a Debian or Ubuntu user installs: this
# one names the Debian package, and the option that leaves the part out.
# A macro, so that what find_package sets (<package>_FOUND, the imported
# targets' variables) stays in the caller's scope.
macro(qorv3_find_dependency _qd_package)
  cmake_parse_arguments(_qd "" "FOR;OPTION" "PACKAGES;ARGS" ${ARGN})
  find_package(${_qd_package} ${_qd_ARGS} QUIET)
  if(NOT ${_qd_package}_FOUND)
    list(JOIN _qd_PACKAGES " " _qd_list)
    set(_qd_text "${_qd_FOR} needs ${_qd_package}, which was not found: install the Debian/Ubuntu package")
    list(LENGTH _qd_PACKAGES _qd_count)
    if(_qd_count GREATER 1)
      string(APPEND _qd_text "s")
    endif()
    string(APPEND _qd_text " ${_qd_list} (sudo apt-get install ${_qd_list})")
    if(_qd_OPTION)
      string(APPEND _qd_text ", or configure with -D${_qd_OPTION}=OFF to leave it out")
    endif()
    message(FATAL_ERROR "${_qd_text}.")
  endif()
endmacro()
