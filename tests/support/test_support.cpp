// test_support.cpp: helpers shared by the test suites.
#include "support/test_support.h"
