#include "scan/table_check.h"
#include <gtest/gtest.h>
