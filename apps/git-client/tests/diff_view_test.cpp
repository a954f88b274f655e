#include <gtest/gtest.h>

#include "app/diff_view.hpp"
#include "test_support.hpp"
