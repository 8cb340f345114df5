// The panel tests' scripted input, from the kit's test support.
#pragma once

#include "zem_editor_kit/testing/scripted_input.hpp"
