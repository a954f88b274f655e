#pragma once
// The window's door to the line-selection syntax: it holds the diff lines a user chose as
// ChosenLine (a side and a number) and hands on_lines (dispatch.hpp) their text as
// format_line_selection writes it. The operations own that syntax, since they parse it back;
// the window reaches them only through the application.

#include "operations/lines.hpp"
