# board_migrations: the files of db/migrations built into the executable as
# internal::migrate::Embedded() (internal/migrate/migrations.hpp). The list of
# files is read when CMake configures (a new file configures again); the
# source is generated again whenever a file changes.
file(GLOB BOARD_MIGRATION_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/db/migrations/*)
board_embed(board_migrations
  GENERATOR ${CMAKE_SOURCE_DIR}/db/generate.cmake
  OUTPUT ${CMAKE_BINARY_DIR}/generated/db/migrations.cpp
  ARGS -DDIR=${CMAKE_SOURCE_DIR}/db/migrations
  DEPENDS ${BOARD_MIGRATION_FILES})
