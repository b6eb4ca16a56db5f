#pragma once
// A helper that reaches the window by angle brackets, which find src/ as well.
#include <utils/values.h>
#include <window/desk_shell.h>
#include <vector>
