# board_embed(TARGET GENERATOR <script> OUTPUT <source> [ARGS -DNAME=VALUE...]
#             [DEPENDS <file>...] [ALWAYS] [TOOLS <target>...])
# builds files into the executable: the generator script (run as
# cmake ARGS -DOUT=<source> -P <script>; its blocks come from
# cmake/incbin.cmake) writes a C++ source that pulls their bytes in, and the
# source joins the static library TARGET (made here, including the project's
# top folder, unless it exists). The source is generated again when a file of
# DEPENDS, the script or cmake/incbin.cmake changes, or, with ALWAYS (a tree
# whose files are found by the script), on every build; the script rewrites
# it only when it changes. TOOLS are built before the script runs.
function(board_embed target)
  cmake_parse_arguments(PARSE_ARGV 1 E "ALWAYS" "GENERATOR;OUTPUT" "ARGS;DEPENDS;TOOLS")
  set(command ${CMAKE_COMMAND} ${E_ARGS} -DOUT=${E_OUTPUT} -P ${E_GENERATOR})
  if(E_ALWAYS)
    add_custom_target(${target}_generate COMMAND ${command} BYPRODUCTS ${E_OUTPUT} VERBATIM)
    if(E_TOOLS)
      add_dependencies(${target}_generate ${E_TOOLS})
    endif()
  else()
    add_custom_command(
      OUTPUT ${E_OUTPUT}
      COMMAND ${command}
      DEPENDS ${E_DEPENDS} ${E_GENERATOR} ${CMAKE_SOURCE_DIR}/cmake/incbin.cmake ${E_TOOLS}
      VERBATIM)
  endif()
  if(TARGET ${target})
    target_sources(${target} PRIVATE ${E_OUTPUT})
  else()
    add_library(${target} STATIC ${E_OUTPUT})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  endif()
  if(E_ALWAYS)
    add_dependencies(${target} ${target}_generate)
  endif()
endfunction()
