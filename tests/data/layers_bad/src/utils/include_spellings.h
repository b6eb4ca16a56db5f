#pragma once
// A helper that reaches the window by every spelling that compiles: each
// names a header of its own, so the check must name each.
#include <./window/dot_angled.h>
#include <../src/window/up_and_back.h>
#include "./window/quoted_dot.h"
#include /* the window's */ "window/after_comment.h"
#include/**/<window/after_comment_angled.h>
# /* a word apart */ include "window/comment_in_directive.h"
#define WINDOW_HEADER "window/through_macro.h"
#include WINDOW_HEADER
#include \
    "window/continued.h"
#inc\
lude "window/split_word.h"
#include_next <window/next.h>
#import "window/imported.h"
%:include "window/digraph.h"
/* A note of two lines
   that ends where the include begins */ #include "window/after_long_comment.h"
#include /* a comment left open, the name on the next line
   */ "window/after_open_comment.h"

// None of these is an include:
// #include "window/in_line_comment.h"
/* #include "window/in_block.h" */
inline const char* included_text() { return "#include \"window/in_text.h\""; }
#include "utils/values.h" // a comment after the name
