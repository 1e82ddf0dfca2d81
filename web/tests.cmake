# The web client's suites: unit tests (Vitest) and browser end-to-end tests
# against the real server and a throwaway PostgreSQL cluster.
add_test(NAME web/unit COMMAND npm --prefix ${CMAKE_SOURCE_DIR}/web run --silent test:unit)
set_tests_properties(web/unit PROPERTIES TIMEOUT 300)
add_test(NAME web/e2e COMMAND npm --prefix ${CMAKE_SOURCE_DIR}/web run --silent test:e2e)
set_tests_properties(web/e2e PROPERTIES
  ENVIRONMENT "BOARD_BINARY=$<TARGET_FILE:issue-board>;BOARD_SOURCE_DIR=${CMAKE_SOURCE_DIR};BOARD_BUILD_DIR=${CMAKE_BINARY_DIR}"
  TIMEOUT 1500)
