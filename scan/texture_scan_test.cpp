#include "scan/texture_scan.h"
#include <gtest/gtest.h>
