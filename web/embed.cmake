# board_web: the web client's build output web/dist, built into the
# executable as the trees web::distDir and web::Dist (web/embed/tree.hpp),
# its text files also as gzip and brotli copies made by board-precompress.
# The generator runs on every build and rewrites its source only when a file
# of web/dist was added, removed or changed.
add_executable(board-precompress web/embed/precompress.cxx)
target_link_libraries(board-precompress PRIVATE PkgConfig::DEFLATE PkgConfig::BROTLIENC)

set(BOARD_WEB_SOURCE ${CMAKE_BINARY_DIR}/generated/web/dist_files.cpp)
add_custom_target(board_web_embed
  COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${CMAKE_SOURCE_DIR}/web/dist -DOUT=${BOARD_WEB_SOURCE}
          -DPRECOMPRESS=$<TARGET_FILE:board-precompress> -DCODED_DIR=${CMAKE_BINARY_DIR}/generated/web/coded
          -P ${CMAKE_SOURCE_DIR}/web/embed/generate.cmake
  BYPRODUCTS ${BOARD_WEB_SOURCE}
  VERBATIM)
add_dependencies(board_web_embed board-precompress)
board_package(board_web web/embed)
target_sources(board_web PRIVATE ${BOARD_WEB_SOURCE})
add_dependencies(board_web board_web_embed)
