#include "arrays.h"
#include "hnd.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Hnd, Placeholder) {}
