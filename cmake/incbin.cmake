# board_incbin(SYMBOL PATH) appends to the variables asm and decls of the
# caller the assembler block that pulls the file at PATH into .rodata
# between SYMBOL and SYMBOL_end (with .incbin, so that the bytes are exactly
# the file's and large files compile fast) and the C declarations of the two
# symbols. A path holding a quote, backslash or line feed stops the script.
# For the generators of cmake/embed.cmake, run with cmake -P.
function(board_incbin symbol path)
  if(path MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "cannot embed a path holding a quote, backslash or line feed: ${path}")
  endif()
  string(APPEND asm
    "__asm__(\".pushsection .rodata,\\\"a\\\",@progbits\\n\"\n"
    "        \".balign 16\\n\"\n"
    "        \"${symbol}:\\n\"\n"
    "        \".incbin \\\"${path}\\\"\\n\"\n"
    "        \"${symbol}_end:\\n\"\n"
    "        \".popsection\\n\");\n")
  string(APPEND decls
    "extern const char ${symbol}[] __attribute__((visibility(\"hidden\")));\n"
    "extern const char ${symbol}_end[] __attribute__((visibility(\"hidden\")));\n")
  set(asm "${asm}" PARENT_SCOPE)
  set(decls "${decls}" PARENT_SCOPE)
endfunction()

# board_view(SYMBOL) is the C++ expression of the bytes between SYMBOL and
# SYMBOL_end as a std::string_view, in the variable view of the caller.
function(board_view symbol)
  set(view "std::string_view(${symbol}, static_cast<std::size_t>(${symbol}_end - ${symbol}))" PARENT_SCOPE)
endfunction()

# board_write_if_changed(PATH TEXT) writes TEXT to PATH unless it holds it
# already, so that an unchanged source is not compiled again.
function(board_write_if_changed path text)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()
