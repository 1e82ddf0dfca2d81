add_library(board_web INTERFACE)
