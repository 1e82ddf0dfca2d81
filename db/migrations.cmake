# board_migrations: the files of db/migrations built into the executable as
# internal::migrate::Embedded() (internal/migrate/migrations.hpp). The list of
# files is read when CMake configures (a new file configures again); the
# source is generated again whenever a file changes.
file(GLOB BOARD_MIGRATION_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/db/migrations/*)
set(BOARD_MIGRATIONS_SOURCE ${CMAKE_BINARY_DIR}/generated/db/migrations.cpp)
add_custom_command(
  OUTPUT ${BOARD_MIGRATIONS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_SOURCE_DIR}/db/migrations -DOUT=${BOARD_MIGRATIONS_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/db/generate.cmake
  DEPENDS ${BOARD_MIGRATION_FILES} ${CMAKE_SOURCE_DIR}/db/generate.cmake
  VERBATIM)
add_library(board_migrations STATIC ${BOARD_MIGRATIONS_SOURCE})
target_include_directories(board_migrations PUBLIC ${CMAKE_SOURCE_DIR})
