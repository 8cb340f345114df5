// A small game data document for the catalog and validation tests.
#pragma once

#include "zem_gamedata/gamedata.hpp"

namespace zem_diagram::testing {

inline zem_gamedata::GameData game_data() {
  using namespace zem_gamedata;
  GameData d;
  Dataset enemies{"enemies", "Enemies", {}, {}};
  // The drop field is a Row of loot, so its output is also of Row kind yet doesn't fit an input
  // that takes rows of enemies. Loot has a field but no rows, so no row id can be found in it.
  enemies.fields = {Field{"hp", "Health", ValueType{ValueKind::Int, {}}},
                    Field{"title", "Title", ValueType{ValueKind::Text, {}}},
                    Field{"drop", "Drop", ValueType{ValueKind::Row, "loot"}}};
  enemies.rows = {Row{"goblin", "Goblin", {}}, Row{"troll", "Troll", {}}};
  Dataset loot{"loot", "Loot", {Field{"worth", "Worth", ValueType{ValueKind::Float, {}}}}, {}};
  d.datasets = {enemies, loot};
  d.constants = {Constant{"gravity", "Gravity", Value(glm::vec3(0, -9.81f, 0))}};
  return d;
}

}  // namespace zem_diagram::testing
