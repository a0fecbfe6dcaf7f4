# Reads the product list LIST as the configuration does (cmake -P).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Zav.cmake)
zav_read_list(${LIST} tests)
message(STATUS "tests: ${tests}")
