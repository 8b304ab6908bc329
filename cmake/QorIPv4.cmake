# qorv3_check_ipv4(<variable>): stops the configure unless the variable holds
# a dotted IPv4 address, four decimal numbers 0-255. Leading zeros are refused
# because the C library reads "010" as octal 8: a typo there would send the
# relay commands to another host without a word.
function(qorv3_check_ipv4 var)
  set(octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])")
  if(NOT "${${var}}" MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
    message(FATAL_ERROR
      "${var} is \"${${var}}\", which is not a dotted IPv4 address: give four decimal numbers 0-255 "
      "without leading zeros, e.g. -D${var}=127.0.0.1")
  endif()
endfunction()
