// test_support.h: helpers shared by the test suites.
#pragma once
