// The generation golden values, checked by a build with -O3 -march=native.
#include "worldgen_golden.hpp"
