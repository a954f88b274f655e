#include <gtest/gtest.h>

#include "app/history_view.hpp"
#include "test_support.hpp"
