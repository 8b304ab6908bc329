include(${SOURCE_DIR}/cmake/QorIPv4.cmake)
set(QORV3_POWER_BOARD_IP "${VALUE}")
qorv3_check_ipv4(QORV3_POWER_BOARD_IP)
