# Fuzz targets: tests/fuzz/NAME.fuzz.cpp, each defining LLVMFuzzerTestOneInput.
#  - Every build makes fuzz_replay_NAME (the target and replay.cpp) and the
#    ctest test fuzz_replay_NAME, which runs it on every file of
#    corpus/NAME and findings/NAME. Their own sources are built without
#    NDEBUG, so that the assertions of the libraries they inline hold.
#  - With BOARD_FUZZ=ON (clang, see the top of CMakeLists.txt) each is also
#    the libFuzzer program fuzz_NAME; the target fuzz_all builds them all.
# board_fuzz_target(NAME SOURCES... LIBS...) takes the sources compiled into
# the target besides its own file (for code that must share its NDEBUG
# setting) after SOURCES, and the libraries after LIBS.
set(BOARD_FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
if(BOARD_FUZZ)
  add_custom_target(fuzz_all)
endif()

function(board_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(srcs ${BOARD_FUZZ_DIR}/${name}.fuzz.cpp ${F_SOURCES})
  add_executable(fuzz_replay_${name} ${BOARD_FUZZ_DIR}/replay.cpp ${srcs})
  target_include_directories(fuzz_replay_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_replay_${name} PRIVATE -UNDEBUG)
  target_link_libraries(fuzz_replay_${name} PRIVATE ${F_LIBS})
  add_test(NAME fuzz_replay_${name}
           COMMAND fuzz_replay_${name} ${BOARD_FUZZ_DIR}/corpus/${name} ${BOARD_FUZZ_DIR}/findings/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 120)
  if(BOARD_FUZZ)
    add_executable(fuzz_${name} ${srcs})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_all fuzz_${name})
  endif()
endfunction()

board_fuzz_target(decoder    LIBS board_issue)
board_fuzz_target(config     LIBS board_config)
board_fuzz_target(url        LIBS board_server)
board_fuzz_target(router     LIBS board_server)
board_fuzz_target(connstring LIBS board_database PkgConfig::PQ)
board_fuzz_target(document   LIBS board_document)
board_fuzz_target(parser
  SOURCES ${CMAKE_SOURCE_DIR}/internal/server/parser.cpp ${CMAKE_SOURCE_DIR}/internal/server/url.cpp
  LIBS board_text Boost::headers)
