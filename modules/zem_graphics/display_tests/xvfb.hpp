// Programs that still name this folder's Xvfb files find the server in the
// graphics testing library.
#pragma once

#include "zem_graphics/testing/xvfb.hpp"
