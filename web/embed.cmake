# board_web: the web client's build output web/dist, built into the
# executable as the trees web::distDir and web::Dist (web/embed/tree.hpp),
# its text files also as gzip and brotli copies made by board-precompress.
# The generator runs on every build and rewrites its source only when a file
# of web/dist was added, removed or changed.
add_executable(board-precompress web/embed/precompress.cxx)
target_link_libraries(board-precompress PRIVATE PkgConfig::DEFLATE PkgConfig::BROTLIENC)

board_package(board_web web/embed)
board_embed(board_web
  GENERATOR ${CMAKE_SOURCE_DIR}/web/embed/generate.cmake
  OUTPUT ${CMAKE_BINARY_DIR}/generated/web/dist_files.cpp
  ARGS -DDIST_DIR=${CMAKE_SOURCE_DIR}/web/dist -DPRECOMPRESS=$<TARGET_FILE:board-precompress>
       -DCODED_DIR=${CMAKE_BINARY_DIR}/generated/web/coded
  ALWAYS
  TOOLS board-precompress)
