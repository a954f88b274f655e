#include <gtest/gtest.h>

#include "app/branches_view.hpp"
#include "test_support.hpp"
