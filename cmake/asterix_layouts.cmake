# Script mode: cmake -DSRC_DIR=<data/asterix> -DOUT=<file.inc> -P asterix_layouts.cmake
# Embeds the category layout texts as raw string literals, so the codec needs no
# file beside the program (and the fuzz build none either).
file(GLOB _layouts ${SRC_DIR}/cat*.ast)
list(SORT _layouts)
set(_out "// Generated from data/asterix/*.ast; do not edit.\n")
foreach(f ${_layouts})
  file(READ ${f} _text)
  string(FIND "${_text}" ")AST\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${f} holds the raw string delimiter")
  endif()
  string(APPEND _out "R\"AST(${_text})AST\",\n")
endforeach()
file(WRITE ${OUT}.tmp "${_out}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
