# The power-board address check, on a table of values: each value goes
# through qorv3_check_ipv4 in a cmake process of its own (a refusal ends the
# process).
set(accepted 127.0.0.1 0.0.0.0 255.255.255.255 127.199.249.9 127.10.100.0)
set(refused "" "127.0.1" "127.0.0.1.5" "127.0.0.256" "300.0.0.1" "127.0.0.01" "010.0.0.1" "127.0.0.-1"
            "a.b.c.d" "127.0.0.0x1" "localhost" "127..0.1")
set(one ${CMAKE_CURRENT_LIST_DIR}/check_ipv4_one.cmake)
set(failures "")
foreach(kind accepted refused)
  foreach(value IN LISTS ${kind})
    execute_process(COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${SOURCE_DIR}" "-DVALUE=${value}" -P ${one}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(kind STREQUAL "accepted" AND NOT rc EQUAL 0)
      list(APPEND failures "refused '${value}': ${out}")
    elseif(kind STREQUAL "refused" AND (rc EQUAL 0 OR NOT out MATCHES "QORV3_POWER_BOARD_IP is"))
      list(APPEND failures "accepted '${value}'")
    endif()
  endforeach()
endforeach()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
