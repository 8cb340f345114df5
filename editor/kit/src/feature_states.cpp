/*
 * Fills the state store by running each registered spec's make on it.
 */
#include "zem_editor_kit/feature_states.hpp"

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

FeatureStates::FeatureStates(const FeatureRegistry& registry) {
  for (const StateSpec* spec : registry.states()) spec->make(*this);
}

}  // namespace zem_editor
