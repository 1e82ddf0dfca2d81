# board_openapi: docs/openapi.json built into the executable as
# docs::OpenApi() (docs/openapi.hpp); the source is generated again whenever
# the document changes.
board_embed(board_openapi
  GENERATOR ${CMAKE_SOURCE_DIR}/docs/generate.cmake
  OUTPUT ${CMAKE_BINARY_DIR}/generated/docs/openapi.cpp
  ARGS -DFILE=${CMAKE_SOURCE_DIR}/docs/openapi.json
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/openapi.json)
