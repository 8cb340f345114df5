/*
 * Keeps neighbouring terrain tiles joined without cracks and plans new tiles beside existing ones.
 * A tile's group name lives in its ExtraData; the listing turns the group's world matrices into
 * whole grid offsets from the selected tile and hands out copies of the terrains, which the seam
 * code edits and inserts back. New tiles go another way: a ray gives candidate slots, a slot gives
 * a plan whose edges already match its neighbours, and the plan is drawn or added to the world.
 * Listing and planning read GlobalTransform, so transforms must have been propagated after a move.
 */
#include "zem_editor_terrain/stitched_terrain.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::scene_file::ExtraData;
using zem_gamesys::terrain::Terrain;
using zem_gamesys::terrain::terrain_grid;
using zem_scene::GlobalTransform;

namespace {

// Also the largest difference in size between two listed tiles.
constexpr float kAxisTolerance = 0.0001f;  // columns of two tiles on one grid
// Absolute, not scaled by tile size; it also bounds how far each matrix column may drift in the
// round trip of grid_tile_matrix.
constexpr float kGridTolerance = 0.001f;   // a tile's origin on the grid
// How many slot plans stay kept at most (a frame tries at most a few).
constexpr std::size_t kKeptPlans = 8;

bool finite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

glm::vec3 point_through(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// The first three columns' x, y and z within `tolerance` of each other.
bool same_axes(const glm::mat4& a, const glm::mat4& b, float tolerance) {
  // The fourth column, the position, is left out because tiles of one grid differ there. The test
  // is written as !(a <= b) so that a NaN length counts as a mismatch; a plain > would let it
  // through. The same form is used for the other tolerances here.
  for (int c = 0; c < 3; ++c)
    if (!(glm::length(glm::vec3(a[c]) - glm::vec3(b[c])) <= tolerance)) return false;
  return true;
}

// "Halves away from zero", as std::round does, for a value that may not fit
// a whole number (that tile is then off any grid the listing accepts).
std::optional<std::int64_t> nearest_whole(float v) {
  const double r = std::round(static_cast<double>(v));
  // The bound lies just under 2^53, so the cast below always fits. NaN and infinity fail the
  // comparison too.
  if (!(std::abs(r) < 9.0e15)) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

std::optional<std::string> group_of(const World& world, Entity e) { return stitch_group_of(world, e); }

// Returns a copy of the entity list, so that a caller can replace ExtraData components while it
// goes through the result.
std::vector<Entity> objects_with_extra_data(const World& world) {
  const auto walk = world.iter<ExtraData>();
  return {walk.entities().begin(), walk.entities().end()};
}

// s(t) = t² (3 − 2t), the blend of a seam change inward.
float ease(float t) { return t * t * (3.0f - 2.0f * t); }

}  // namespace

// ---------------------------------------------------------------- matrices

bool grid_tile_matrix(const glm::mat4& world) {
  if (!finite(world)) return false;
  // Refuses matrices too flat to invert reliably, while mirrored ones pass this step through the
  // abs. A uniform scale of 0.002 gives 8e-9 and is refused; 0.003 gives 2.7e-8 and goes on.
  if (!(std::abs(glm::determinant(world)) >= 1e-8f)) return false;
  // Whatever a Transform cannot hold is lost in this round trip, so a matrix that comes back
  // changed is refused. A planned tile is stored as a Transform, and would otherwise land
  // somewhere other than where it was planned.
  const glm::mat4 rebuilt = zem_scene::transform_to_matrix(zem_scene::transform_from_matrix(world));
  for (int c = 0; c < 4; ++c)
    if (!(glm::length(rebuilt[c] - world[c]) <= kGridTolerance)) return false;
  return true;
}

// ---------------------------------------------------------------- groups

bool same_stitch_group(const World& world, Entity a, Entity b) {
  // Two objects without a group are not in the same group, hence the early return rather than a
  // bare comparison of the optionals.
  const std::optional<std::string> ga = group_of(world, a);
  if (!ga) return false;
  const std::optional<std::string> gb = group_of(world, b);
  return gb && *ga == *gb;
}

void set_stitch_group(World& world, Entity object, std::string_view name) {
  // The component is edited as a copy and inserted whole: its other entries survive, and an object
  // without ExtraData gets one.
  ExtraData extra = world.get_cloned<ExtraData>(object).value_or(ExtraData{});
  extra.entries.insert_or_assign(std::string(kStitchGroupKey), zem_json::Value(name));
  world.insert(object, std::move(extra));
}

// Looks at names and components only, not at the grid. It can be true while stitch_group_tiles
// lists no second tile, for example when the partner has another resolution.
bool has_stitch_partners(const World& world, Entity object) {
  const std::optional<std::string> group = group_of(world, object);
  if (!group) return false;
  for (Entity e : world.query<Terrain, ExtraData>())
    if (e != object && group_of(world, e) == group) return true;
  return false;
}

// ---------------------------------------------------------------- listing

std::vector<StitchTile> stitch_group_tiles(const World& world, Entity selected,
                                           const std::optional<StitchFilter>& filter) {
  // The selected tile is not a special case: it passes through the same tests as the rest, the
  // filter included, so a filtered list may lack it. An empty list means that nothing can be
  // stitched.
  std::vector<StitchTile> tiles;
  const std::optional<std::string> group = group_of(world, selected);
  const auto own = world.get<Terrain>(selected);
  const auto own_global = world.get<GlobalTransform>(selected);
  if (!group || !own || !own_global) return tiles;
  const glm::mat4 m = own_global->matrix;
  // A selected tile that cannot be indexed takes part in nothing.
  if (!grid_tile_matrix(m) || !(own->size > 0.0f) || !terrain_grid(*own)) return tiles;
  // Positions are compared in the selected tile's own space, where `size` is measured. With size
  // 10 and a scale of 2, a neighbour 20 world units along x comes out at p.x = 10, which is offset
  // 1.
  const glm::mat4 inverse = glm::inverse(m);
  const float size = own->size;
  const std::uint32_t resolution = own->resolution;

  for (Entity e : world.query<Terrain, GlobalTransform, ExtraData>()) {
    if (group_of(world, e) != group) continue;
    const auto terrain = world.get<Terrain>(e);
    const glm::mat4 n = world.get<GlobalTransform>(e)->matrix;
    if (terrain->resolution != resolution || !(std::abs(terrain->size - size) <= kAxisTolerance) ||
        !terrain_grid(*terrain) || !same_axes(n, m, kAxisTolerance))
      continue;
    const glm::vec3 p = point_through(inverse, glm::vec3(n[3]));
    const std::optional<std::int64_t> rx = nearest_whole(p.x / size);
    const std::optional<std::int64_t> rz = nearest_whole(p.z / size);
    if (!rx || !rz) continue;
    // Rounding alone would accept any position. With size 10, p.x = 20.0004 is offset 2 and stays,
    // while 20.5 also rounds to 2 but is 0.5 off and is skipped. Height has no grid, so y must be
    // level with the selected tile.
    if (!(std::abs(p.x - size * static_cast<float>(*rx)) <= kGridTolerance) ||
        !(std::abs(p.z - size * static_cast<float>(*rz)) <= kGridTolerance) || !(std::abs(p.y) <= kGridTolerance))
      continue;
    if (filter) {
      // Its axes equal the selected tile's, so its inverse exists.
      const glm::vec3 q = point_through(glm::inverse(n), filter->point);
      // Distance from the point to the tile's square, zero inside it, with one sample spacing of
      // slack. With size 10, resolution 11 and margin 2 the limit is 3: a point at x = 7.5 is 2.5
      // outside and keeps the tile, one at 8.5 does not.
      const float half = size / 2.0f;
      const float ox = std::max(std::abs(q.x) - half, 0.0f);
      const float oz = std::max(std::abs(q.z) - half, 0.0f);
      const float step = size / static_cast<float>(resolution - 1);
      if (!(std::sqrt(ox * ox + oz * oz) <= step + filter->margin)) continue;
    }
    // The terrain is copied, so edits to a listed tile reach the world only once it is inserted
    // again.
    tiles.push_back(StitchTile{*terrain, e, *rx, *rz});
  }
  return tiles;
}

// Gives every border sample that tiles share a single height. The first pass picks the heights and
// changes nothing; the second writes them. Doing both in one pass would let a tile already written
// influence the choice for later ones.
void stitch_tile_seams(World& world, Entity selected, std::vector<StitchTile> tiles) {
  struct Winner {
    float height = 0.0f;
    bool from_selected = false;
  };
  struct KeyHash {
    std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& k) const noexcept {
      return std::hash<std::int64_t>()(k.first * 1000003 ^ k.second);
    }
  };
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, Winner, KeyHash> winners;

  // Every border sample of one tile in the order they register: each row,
  // column 0 first, then the rest of the row on the first and last rows,
  // else only the last column.
  const auto each_border_sample = [](StitchTile& tile, auto&& visit) {
    auto grid = terrain_grid(tile.terrain);
    if (!grid) return;
    const std::uint32_t r = grid->resolution;
    const std::int64_t span = static_cast<std::int64_t>(r) - 1;
    for (std::uint32_t row = 0; row < r; ++row) {
      const bool whole_row = row == 0 || row + 1 == r;
      // Off the first and last rows the step jumps from column 0 straight to r - 1. A single-row
      // grid counts as a whole row, so the step is never 0 and the loop ends.
      const std::uint32_t step = whole_row ? 1 : r - 1;
      for (std::uint32_t column = 0; column < r; column += step) {
        // Tiles overlap by one sample, so a tile spans r - 1 steps. With r = 5, column 4 of the
        // tile at dx = 0 and column 0 of the tile at dx = 1 both give 4 and share a key. A corner
        // can be shared by four tiles.
        const std::pair<std::int64_t, std::int64_t> key{tile.dx * span + column, tile.dz * span + row};
        visit(key, grid->at(row, column));
      }
    }
  };
  std::size_t border = 0;
  // Slightly more than the 4 (r - 1) samples a border has, so the map need not rehash while it
  // fills.
  for (const StitchTile& tile : tiles) border += 4 * static_cast<std::size_t>(tile.terrain.resolution);
  winners.reserve(border);
  for (StitchTile& tile : tiles) {
    const bool is_selected = tile.object == selected;
    each_border_sample(tile, [&](const auto& key, float& h) {
      auto [it, fresh] = winners.try_emplace(key, Winner{h, is_selected});
      // The selected tile wins wherever it takes part, whatever its place in the list. Between two
      // other tiles the one listed first keeps its height.
      if (!fresh && is_selected && !it->second.from_selected) it->second = Winner{h, true};
    });
  }
  for (StitchTile& tile : tiles) {
    // The lookup cannot fail, because the first pass walked the same samples of the same tiles.
    // Heights must be written before the terrain is moved out on the next line.
    each_border_sample(tile, [&](const auto& key, float& h) { h = winners.at(key).height; });
    if (world.is_alive(tile.object)) world.insert(tile.object, std::move(tile.terrain));
  }
}

// Sets the target's edges to the neighbours' heights and fades each change out towards the middle.
// On false the target may already be partly changed, so callers work on a terrain they can throw
// away. A target without a grid succeeds only when there is nothing to copy.
bool copy_seam_heights(Terrain& target, const std::vector<SeamSource>& sources) {
  auto grid = terrain_grid(target);
  if (!grid) return sources.empty();
  const std::uint32_t r = grid->resolution;
  std::vector<const SeamSource*> order;
  order.reserve(sources.size());
  for (const SeamSource& s : sources) order.push_back(&s);
  // The blends add up and later ones read heights that earlier ones changed, so a fixed order, by
  // dx and then dz, keeps the result independent of the order in which the world lists the
  // neighbours.
  std::stable_sort(order.begin(), order.end(), [](const SeamSource* a, const SeamSource* b) {
    return a->dx != b->dx ? a->dx < b->dx : a->dz < b->dz;
  });
  std::map<std::size_t, float> assigned;  // target sample → height set in this call
  // The blend stays within the half nearest its edge, so it cannot reach the opposite one. r = 9
  // gives a reach of 4, the middle sample; r = 2 gives 0 and only the edges are set.
  const std::uint32_t reach = (r + 1) / 2 - 1;
  for (const SeamSource* source : order) {
    const auto from = terrain_grid(source->terrain);
    if (!from) return false;
    const std::uint32_t s = from->resolution;
    for (std::uint32_t k = 0; k < r; ++k) {
      // Samples are matched by index, not resampled. The clamp keeps reads inside a source with
      // fewer samples, whose last one then repeats.
      const std::uint32_t ks = std::min(k, s - 1);
      std::uint32_t trow = 0, tcol = 0, srow = 0, scol = 0;
      int drow = 0, dcol = 0;
      if (source->dx == -1 && source->dz == 0) {
        // The side of the source that touches the target is the opposite one: a neighbour at dx =
        // -1 lends its last column to the target's column 0, and dcol = 1 leads inward from there.
        trow = k, tcol = 0, srow = ks, scol = s - 1, dcol = 1;
      } else if (source->dx == 1 && source->dz == 0) {
        trow = k, tcol = r - 1, srow = ks, scol = 0, dcol = -1;
      } else if (source->dx == 0 && source->dz == -1) {
        trow = 0, tcol = k, srow = s - 1, scol = ks, drow = 1;
      } else if (source->dx == 0 && source->dz == 1) {
        trow = r - 1, tcol = k, srow = 0, scol = ks, drow = -1;
      } else {
        return false;  // not an edge neighbour
      }
      const float h = from->at(srow, scol);
      if (!std::isfinite(h)) return false;
      const std::size_t index = static_cast<std::size_t>(trow) * r + tcol;
      auto [it, fresh] = assigned.try_emplace(index, h);
      // Two edge neighbours both claim the corner sample between them and must agree exactly;
      // heights of 1.0 and 1.5 there end the call.
      if (!fresh && it->second != h) return false;
      // Read before the edge is overwritten, as the blend needs the difference. At a corner that
      // another source has already set, old equals h, so the difference is 0 and the edge finished
      // earlier is not disturbed.
      const float old = grid->at(trow, tcol);
      for (std::uint32_t i = 1; i <= reach; ++i) {
        // The weight falls from nearly 1 beside the edge to 0 at the middle. With r = 9 the four
        // steps inward take 0.84375, 0.5, 0.15625 and 0 of the change.
        const float weight = 1.0f - ease(2.0f * static_cast<float>(i) / static_cast<float>(r - 1));
        const auto row = static_cast<std::uint32_t>(static_cast<int>(trow) + drow * static_cast<int>(i));
        const auto column = static_cast<std::uint32_t>(static_cast<int>(tcol) + dcol * static_cast<int>(i));
        grid->at(row, column) += weight * (h - old);
      }
      grid->at(trow, tcol) = h;
    }
  }
  return true;
}

// Replaces the selected terrain's heights with generated ones that still meet the tiles around it.
// Without a usable matrix no neighbour can be located, so the heights are generated at offset zero
// and left unstitched.
void generate_stitched_terrain(const World& world, Entity selected, Terrain& terrain, std::uint32_t seed, float height,
                               float rough) {
  const std::vector<StitchTile> tiles = stitch_group_tiles(world, selected);
  const auto global = world.get<GlobalTransform>(selected);
  if (!global || !grid_tile_matrix(global->matrix)) {
    zem_gamesys::terrain::generate_terrain_heights(terrain, seed, height, rough, 0.0f, 0.0f);
    return;
  }
  const glm::mat4 m = global->matrix;
  std::vector<SeamSource> sources;
  struct Corner {
    std::int64_t dx, dz;
    // Points into `tiles`, which is const and outlives the corners.
    const Terrain* from;
  };
  std::vector<Corner> corners;
  for (const StitchTile& tile : tiles) {
    if (tile.object == selected) continue;
    const std::int64_t ax = std::abs(tile.dx), az = std::abs(tile.dz);
    // Only the eight surrounding tiles matter. Those at a side supply a whole edge and those at a
    // diagonal a single sample; an offset such as (2, 0) matches neither branch.
    if (ax + az == 1) {
      sources.push_back(
          SeamSource{static_cast<std::int32_t>(tile.dx), static_cast<std::int32_t>(tile.dz), tile.terrain});
    } else if (ax == 1 && az == 1) {
      corners.push_back(Corner{tile.dx, tile.dz, &tile.terrain});
    }
  }
  Terrain fresh = terrain;
  // The inverse maps the world origin into tile space, and its negative is the tile's own offset
  // there. An unrotated, unscaled tile at x = 20 yields origin.x = 20, so tiles 10 apart ask for
  // terrain 10 apart.
  const glm::vec3 origin = -point_through(glm::inverse(m), glm::vec3(0.0f));
  zem_gamesys::terrain::generate_terrain_heights(fresh, seed, height, rough, origin.x, origin.z);
  // Work happens on the copy, so if the neighbours disagree at a corner the terrain keeps its
  // former heights.
  if (!copy_seam_heights(fresh, sources)) return;
  if (auto grid = terrain_grid(fresh)) {
    const std::uint32_t last = grid->resolution - 1;
    for (const Corner& c : corners) {
      const auto from = terrain_grid(*c.from);
      if (!from) continue;
      const std::uint32_t from_last = from->resolution - 1;
      // Rows run along z and columns along x. For the diagonal at (1, 1), this tile's last row and
      // column take that tile's sample (0, 0). It comes after the seams, so the diagonal tile
      // decides the corner, without a blend inward.
      grid->at(c.dz == 1 ? last : 0, c.dx == 1 ? last : 0) =
          from->at(c.dz == 1 ? 0 : from_last, c.dx == 1 ? 0 : from_last);
    }
  }
  terrain.heights = std::move(fresh.heights);
}

// Applies one dab of the brush to each group tile it can reach, so that a stroke crosses borders.
// `hit` is in world space. False means no tile was listed and nothing was written.
bool restitch_after_sculpt(World& world, Entity selected, const glm::vec3& hit,
                           zem_gamesys::terrain::TerrainBrushMode mode, float radius, float amount, float target) {
  std::vector<StitchTile> tiles = stitch_group_tiles(world, selected, StitchFilter{hit, radius});
  if (tiles.empty()) return false;
  for (StitchTile& tile : tiles) {
    const auto global = world.get<GlobalTransform>(tile.object);
    if (!global) continue;
    // Listed tiles share the selected tile's axes, so each inverts.
    const glm::vec3 q = point_through(glm::inverse(global->matrix), hit);
    // Each tile gets the same dab at the hit point in its own coordinates. Only the copies change
    // here; the stitching below evens out their borders and stores them.
    zem_gamesys::terrain::apply_terrain_brush(tile.terrain, mode, q.x, q.z, radius, amount, target);
  }
  stitch_tile_seams(world, selected, std::move(tiles));
  return true;
}

// ---------------------------------------------------------------- new tiles

std::vector<SlotCandidate> stitch_slot_candidates(const World& world, const zem_render::draw::Ray& ray) {
  std::vector<SlotCandidate> candidates;
  const auto terrains = world.iter<Terrain>();
  for (Entity e : terrains.entities()) {
    if (!zem_scene::is_active_in_hierarchy(world, e)) continue;
    const auto global = world.get<GlobalTransform>(e);
    const float size = terrains.find(e)->size;
    if (!global || !grid_tile_matrix(global->matrix) || !std::isfinite(size) || !(size > 0.0f)) continue;
    const glm::mat4& m = global->matrix;
    // grid_tile_matrix has refused sheared matrices, so the y axis is perpendicular to the tile's
    // plane. The ray is tested against that flat plane; the heights play no part.
    const glm::vec3 axis(m[1]);
    const float length = glm::length(axis);
    const glm::vec3 n = length > 0.0f && std::isfinite(length) ? axis / length : glm::vec3(0.0f);
    const float along = glm::dot(n, ray.direction);
    // Skips a ray nearly parallel to the plane, and also the zero normal chosen above for an axis
    // without a usable length.
    if (!(std::abs(along) >= 0.00001f)) continue;
    const float t = glm::dot(n, glm::vec3(m[3]) - ray.origin) / along;
    if (!(t > 0.0f && t < 10000.0f)) continue;
    const glm::vec3 q = point_through(glm::inverse(m), ray.origin + t * ray.direction);
    static constexpr std::array<std::array<std::int32_t, 2>, 4> kSlots = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
    for (const auto& [dx, dz] : kSlots) {
      // Distance from the hit to the slot's centre, one tile size away. With size 10, a hit at x =
      // 3 is 7 from the slot at dx = 1 and within the limit of 8, so a slot is offered even while
      // the pointer is still over the tile.
      const float ex = q.x - static_cast<float>(dx) * size;
      const float ez = q.z - static_cast<float>(dz) * size;
      const float d = std::sqrt(ex * ex + ez * ez);
      // The ratio is relative to the tile's size, so that candidates from large and small tiles
      // can be ranked together.
      if (d <= 0.8f * size) candidates.push_back(SlotCandidate{e, d / size, dx, dz});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SlotCandidate& a, const SlotCandidate& b) { return a.ratio < b.ratio; });
  return candidates;
}

std::optional<StitchPlan> find_stitch_slot(const World& world, const zem_render::draw::Ray& ray,
                                           StitchPlanCache* kept) {
  // The nearest slot may be taken or off the grid, so the next ones are tried until a plan
  // succeeds.
  for (const SlotCandidate& c : stitch_slot_candidates(world, ray))
    if (auto plan = plan_stitched_tile(world, c.tile, c.dx, c.dz, 1, kept)) return plan;
  return std::nullopt;
}

namespace {

// Builds the tile for the slot at (dx, dz) from the source, or nothing if any terrain overlaps the
// slot or touches its edge without fitting the grid.
std::optional<StitchPlan> make_plan(const World& world, Entity source, std::int32_t dx, std::int32_t dz,
                                    std::uint32_t seed) {
  const auto own = world.get<Terrain>(source);
  const auto global = world.get<GlobalTransform>(source);
  if (!own || !global || !terrain_grid(*own) || !grid_tile_matrix(global->matrix)) return std::nullopt;
  const float s = own->size;
  if (!std::isfinite(s) || !(s > 0.0f)) return std::nullopt;
  const glm::mat4& m = global->matrix;
  glm::mat4 placed = m;
  // The axis columns carry the scale: with size 10 and a scale of 2, dx = 1 moves the tile 20
  // world units.
  placed[3] = m[3] + static_cast<float>(dx) * s * m[0] + static_cast<float>(dz) * s * m[2];
  const std::optional<glm::mat4> inverse = usable_inverse(placed);
  if (!inverse) return std::nullopt;
  const float e = s * 0.0001f + 0.0001f;
  const float half = s / 2.0f;

  StitchPlan plan;
  std::vector<SeamSource> sources;
  const auto terrains = world.iter<Terrain>();
  for (Entity other : terrains.entities()) {
    const auto other_global = world.get<GlobalTransform>(other);
    if (!other_global) continue;
    const Terrain& terrain = *terrains.find(other);
    // In the slot's own space the slot is the square from -half to half, so the checks below also
    // work for rotated and scaled tiles.
    const glm::mat4 r = *inverse * other_global->matrix;
    const float si = terrain.size;
    if (!finite(r) || !std::isfinite(si) || !(si > 0.0f)) continue;
    constexpr float kFar = std::numeric_limits<float>::infinity();
    float lo_x = kFar, hi_x = -kFar, lo_z = kFar, hi_z = -kFar;
    for (float cx : {-si / 2.0f, si / 2.0f})
      for (float cz : {-si / 2.0f, si / 2.0f}) {
        const glm::vec3 c = point_through(r, glm::vec3(cx, 0.0f, cz));
        lo_x = std::min(lo_x, c.x), hi_x = std::max(hi_x, c.x);
        lo_z = std::min(lo_z, c.z), hi_z = std::max(hi_z, c.z);
      }
    // Positive is an overlap, near zero a touch, negative a gap. With s = 10, a tile centred at x
    // = 10 covers 5 to 15, giving ox = 0 and oz = 10: a shared edge. One at (10, 10) gives 0 and
    // 0, a mere corner, and is skipped below.
    const float ox = std::min(half, hi_x) - std::max(-half, lo_x);
    const float oz = std::min(half, hi_z) - std::max(-half, lo_z);
    // Height has not been compared yet, so a terrain far above or below takes the slot as well.
    if (ox > e && oz > e) return std::nullopt;  // the slot is taken
    if ((ox <= e && oz <= e) || ox < -e || oz < -e) continue;
    // It touches the slot along an edge: it must sit on the slot's grid.
    const glm::vec3 c(r[3]);
    if (!(std::abs(c.y) <= e)) return std::nullopt;
    std::int32_t ndx = 0, ndz = 0;
    if (std::abs(c.x - s) <= e && std::abs(c.z) <= e) {
      ndx = 1;
    } else if (std::abs(c.x + s) <= e && std::abs(c.z) <= e) {
      ndx = -1;
    } else if (std::abs(c.x) <= e && std::abs(c.z - s) <= e) {
      ndz = 1;
    } else if (std::abs(c.x) <= e && std::abs(c.z + s) <= e) {
      ndz = -1;
    } else {
      return std::nullopt;
    }
    // Samples are copied one to one along the edge, so a touching tile with another size,
    // resolution or orientation rules the slot out instead of being ignored.
    if (!same_axes(other_global->matrix, placed, kAxisTolerance) || !(std::abs(si - s) <= e) ||
        terrain.resolution != own->resolution || terrain.heights.size() != own->heights.size())
      return std::nullopt;
    plan.neighbours.push_back(other);
    sources.push_back(SeamSource{ndx, ndz, terrain});
  }
  // The source must itself have been found at an edge of the slot; an offset such as (1, 1) or (2,
  // 0) ends here.
  if (std::ranges::find(plan.neighbours, source) == plan.neighbours.end()) return std::nullopt;

  plan.terrain = Terrain{.size = own->size,
                         .resolution = own->resolution,
                         .heights = std::vector<float>(own->heights.size(), 0.0f),
                         .sand = own->sand,
                         .grass = own->grass,
                         .rock = own->rock,
                         .snow = own->snow,
                         .sand_height = own->sand_height,
                         .snow_height = own->snow_height,
                         .collide = own->collide};
  // The hills come first and the seams are bent into them; the other way round, the matched edges
  // would be overwritten.
  generate_tile_hills(plan.terrain, placed, seed);
  if (!copy_seam_heights(plan.terrain, sources)) return std::nullopt;
  plan.transform = zem_scene::transform_from_matrix(placed);
  return plan;
}

// Compares the bits and the order of the entities. A difference such as 0 against -0 counts as a
// change, which costs no more than a new plan.
bool same_placements(const std::vector<std::pair<Entity, glm::mat4>>& a,
                     const std::vector<std::pair<Entity, glm::mat4>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || std::memcmp(&a[i].second, &b[i].second, sizeof(glm::mat4)) != 0) return false;
  return true;
}

}  // namespace

std::optional<StitchPlan> plan_stitched_tile(const World& world, Entity source, std::int32_t dx, std::int32_t dz,
                                             std::uint32_t seed, StitchPlanCache* kept) {
  if (!kept) return make_plan(world, source, dx, dz, seed);
  // A plan reads every terrain and the world matrix of every terrain
  // object, nothing else: while those stay, so does the plan.
  std::vector<std::pair<Entity, glm::mat4>> placements;
  const auto terrains = world.iter<Terrain>();
  for (Entity e : terrains.entities())
    if (auto global = world.get<GlobalTransform>(e)) placements.emplace_back(e, global->matrix);
  const std::uint64_t changes = world.changes<Terrain>();
  // A single difference drops all the kept plans, since any terrain could block a slot or border
  // it.
  if (kept->world != &world || kept->terrain_changes != changes || !same_placements(kept->placements, placements)) {
    kept->entries.clear();
    kept->world = &world;
    kept->terrain_changes = changes;
    kept->placements = std::move(placements);
  }
  // Refused slots are kept too, as empty plans, so a blocked slot is not worked out again on each
  // call.
  for (const StitchPlanCache::Entry& entry : kept->entries)
    if (entry.source == source && entry.dx == dx && entry.dz == dz && entry.seed == seed) return entry.plan;
  std::optional<StitchPlan> plan = make_plan(world, source, dx, dz, seed);
  ++kept->plans_made;
  // The entry made longest ago goes first; being reused does not move an entry back.
  if (kept->entries.size() >= kKeptPlans) kept->entries.erase(kept->entries.begin());
  kept->entries.push_back(StitchPlanCache::Entry{source, dx, dz, seed, plan});
  return plan;
}

// Leaves the heights as they are when the matrix cannot be inverted.
void generate_tile_hills(Terrain& terrain, const glm::mat4& world, std::uint32_t seed) {
  const std::optional<glm::mat4> inverse = usable_inverse(world);
  if (!inverse) return;
  const glm::vec3 origin = -point_through(*inverse, glm::vec3(0.0f));
  zem_gamesys::terrain::generate_terrain_heights(terrain, seed, 6.0f, 0.5f, origin.x, origin.z);
}

void draw_terrain_overlay(const StitchPlan& plan, ImDrawList* list, const ImRect& rect, const glm::mat4& view_proj) {
  const auto grid = terrain_grid(plan.terrain);
  if (!grid) return;
  const std::uint32_t e = grid->resolution - 1;
  // Draws at most 12 cells per side, however fine the grid is.
  const std::uint32_t g = std::min<std::uint32_t>(e, 12);
  const float step = grid->size / static_cast<float>(e);
  const float half = grid->size / 2.0f;
  const glm::mat4 to_clip = view_proj * zem_scene::transform_to_matrix(plan.transform);
  const auto sample = [&](std::uint32_t a, std::uint32_t b) -> std::optional<ImVec2> {
    const glm::vec4 clip = to_clip * glm::vec4(static_cast<float>(b) * step - half, grid->at(a, b),
                                               static_cast<float>(a) * step - half, 1.0f);
    if (!(clip.w > 0.0001f)) return std::nullopt;
    const float depth = clip.z / clip.w;
    if (!(depth >= 0.0f && depth <= 1.0f)) return std::nullopt;
    // Clip -1 to 1 maps onto the rectangle without turning y over, so clip y = -1 lands on its top
    // edge.
    return ImVec2(rect.Min.x + (clip.x / clip.w + 1.0f) / 2.0f * (rect.Max.x - rect.Min.x),
                  rect.Min.y + (clip.y / clip.w + 1.0f) / 2.0f * (rect.Max.y - rect.Min.y));
  };
  const ImU32 line = to_gui(theme_colour(ColourRole::TerrainTileLine));
  const ImU32 fill = to_gui(theme_colour(ColourRole::TerrainTileFill));
  const auto at = [&](std::uint32_t k) { return std::min(e * k / g, e); };
  for (std::uint32_t o = 0; o < g; ++o) {
    for (std::uint32_t i = 0; i < g; ++i) {
      const std::uint32_t a0 = at(o), a1 = at(o + 1), b0 = at(i), b1 = at(i + 1);
      const std::array<std::optional<ImVec2>, 4> corners = {sample(a0, b0), sample(a0, b1), sample(a1, b1),
                                                            sample(a1, b0)};
      // A cell with a corner behind the camera or outside the depth range is left out whole, not
      // clipped.
      if (!std::ranges::all_of(corners, [](const auto& c) { return c.has_value(); })) continue;
      const ImVec2 points[4] = {*corners[0], *corners[1], *corners[2], *corners[3]};
      list->AddConvexPolyFilled(points, 4, fill);
      list->AddPolyline(points, 4, line, ImDrawFlags_Closed, 1.0f);
    }
  }
}

// Adds the planned tile and brings it, its neighbours and the groups they belonged to under one
// name. The plan is used as given, with no second check that the slot is free, so it must match
// the present world.
Entity add_stitched_tile(EditorState& state, const StitchPlan& plan) {
  World& world = state.app->world;
  std::set<std::string, std::less<>> former;
  for (Entity n : plan.neighbours)
    if (world.is_alive(n))
      if (auto group = group_of(world, n)) former.insert(*group);
  std::string name;
  if (!former.empty()) {
    // Byte by byte, a shorter name before a longer one it starts.
    name = *former.begin();
  } else {
    // Names are gathered from every object with ExtraData, not only from terrains. With terrain-1
    // and terrain-3 in use, the new group becomes terrain-2.
    const std::vector<Entity> holders = objects_with_extra_data(world);
    std::set<std::string, std::less<>> used;
    for (Entity e : holders)
      if (auto group = group_of(world, e)) used.insert(*group);
    for (std::uint64_t n = 1;; ++n) {
      name = "terrain-" + std::to_string(n);
      if (!used.contains(name)) break;
    }
  }
  for (Entity n : plan.neighbours)
    if (world.is_alive(n)) set_stitch_group(world, n, name);
  // Joining tiles from groups "a" and "b" renames all tiles of both to "a", including those that
  // do not touch the new one; otherwise the rest of "b" would lose its partners.
  for (Entity e : tiles_of_named_groups(world, objects_with_extra_data(world), former))
    set_stitch_group(world, e, name);

  const Entity tile = add_object(state, ObjectKind::Entity);
  if (auto n = world.get_mut<zem_scene::Name>(tile)) n->text = "Stitched Terrain";
  if (auto t = world.get_mut<zem_scene::Transform>(tile)) *t = plan.transform;
  world.insert(tile, plan.terrain);
  set_stitch_group(world, tile, name);
  // The listing and the planning read GlobalTransform, so the new tile needs its world matrix
  // before either runs again.
  zem_scene::propagate_transforms(world);
  return tile;
}

}  // namespace zem_editor
