// The server is defined in its header; this file stays for builds that list it.
#include "zem_graphics/testing/xvfb.hpp"
