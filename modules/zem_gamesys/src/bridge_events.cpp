/*
 * Queues emitted events in the World's EmittedEvents, and passes cinematic requests to
 * CinematicControl too when that resource exists.
 */
#include "zem_gamesys/resources.hpp"

namespace zem_gamesys::bridge {

bool is_cinematic_request(const EmittedEvent& event) {
  if (event.name == "StopCinematic") return true;
  return event.name == "PlayCinematic" && event.payload && std::holds_alternative<std::string>(*event.payload);
}

bool emit_event(zem_ecs::World& world, EmittedEvent event) {
  auto queue = world.try_resource_mut<EmittedEvents>();
  if (!queue) return false;
  if (is_cinematic_request(event)) {
    // Copied here because the queue below still takes the event by move.
    if (auto control = world.try_resource_mut<CinematicControl>()) control->events.push_back(event);
  }
  queue->events.push_back(std::move(event));
  return true;
}

}  // namespace zem_gamesys::bridge
