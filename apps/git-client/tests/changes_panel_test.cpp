#include <gtest/gtest.h>

#include "app/changes_panel.hpp"
#include "test_support.hpp"
