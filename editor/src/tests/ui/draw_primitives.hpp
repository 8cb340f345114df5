// The kit's draw list reader, under the name the editor's tests include.
#pragma once

#include "zem_editor_kit/testing/draw_primitives.hpp"
