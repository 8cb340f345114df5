// The Animation timeline of a rig: its clips, the transport row that plays
// and keys them, and the strip with ruler, key diamonds and playhead.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "rig_widgets.hpp"
#include "zem_base/text.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_rig/rig.hpp"
#include "zem_editor_rig/rig_mode.hpp"
#include "zem_gui/context.hpp"
#include "zem_rigg/clip.hpp"

namespace zem_editor {

namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::rig::Rig;
using zem_gamesys::rig::RigClip;

// Two times closer than this, in seconds, count as the same key when stepping between keys or
// deleting them.
constexpr float kSameKey = 0.001f;
// Distance on the strip, in points and not in time, within which the pointer catches a key, so
// zoom from a longer clip doesn't change the feel.
constexpr float kSnap = 6.0f;

// The pointer leads into rig.clips and holds only while that vector is unchanged. With duplicate
// names the first clip wins, as it does in edit_clip.
const RigClip* find_clip(const Rig& rig, std::string_view name) {
  auto it = std::ranges::find_if(rig.clips, [&](const RigClip& c) { return c.name == name; });
  return it == rig.clips.end() ? nullptr : &*it;
}

// Changes the live clip of that name; nothing when the rig or clip went.
template <typename F>
void edit_clip(World& world, Entity rig, std::string_view name, F&& edit) {
  auto live = world.get_mut<Rig>(rig);
  if (!live) return;
  auto it = std::ranges::find_if(live->clips, [&](const RigClip& c) { return c.name == name; });
  if (it != live->clips.end()) edit(*it);
}

// The length as the strip divides by it: never below 0.001, NaN included.
float divisor(float length) { return length > 0.001f ? length : 0.001f; }

// Lives for a single frame. What must last between frames is in tl_, the widgets read the snapshot
// copy_, and edits go to the live Rig in the world, so an edited clip shows its new values on the
// next frame.
class Timeline {
public:
  Timeline(EditorState& state, RigTimelineState& tl, Entity rig)
      : state_(state), world_(state.app->world), tl_(tl), rig_(rig) {}

  void run() {
    // Another rig drops the clip choice and playback of the last one. A signature of 0 means no
    // pose has been seen yet, which stops auto_key from taking the change of rig for a moved
    // volume.
    if (tl_.rig != rig_) {
      tl_.rig = rig_;
      tl_.selected_clip.reset();
      tl_.playing = false;
      tl_.last_pose_signature = 0;
    }
    // A clone is used because the rows below change the live rig while they still hold references
    // to its clips.
    std::optional<Rig> read = world_.get_cloned<Rig>(rig_);
    if (!read) return;
    copy_ = std::move(*read);
    // Covers the first frame and a clip that was removed or renamed: the choice falls back to the
    // first clip at time 0, or to none when the list is empty.
    if (!tl_.selected_clip || !find_clip(copy_, *tl_.selected_clip)) {
      tl_.selected_clip = copy_.clips.empty() ? std::nullopt : std::optional<std::string>(copy_.clips.front().name);
      tl_.time = 0.0f;
    }
    // This points into copy_, so it stays valid all frame even when clip_row adds a clip. A choice
    // made in clip_row reaches the transport row and strip on the next frame.
    const RigClip* clip = tl_.selected_clip ? find_clip(copy_, *tl_.selected_clip) : nullptr;
    if (tl_.playing && clip) {
      bool stopped = false;
      tl_.time = advance_clip_time(tl_.time, ImGui::GetIO().DeltaTime, clip->length, clip->looping, stopped);
      if (stopped) tl_.playing = false;
      zem_rigg::pose_rig_at(world_, rig_, clip->name, tl_.time);
      // On the frame where a clip reaches its end, playing is already false. Without the refreshed
      // signature auto_key would take the last played pose for the user's edit and key it.
      tl_.last_pose_signature = rig_pose_signature(state_, rig_);
      zem_gui::Context::current().request_repaint();
    }
    auto_key();
    clip_row();
    if (clip) {
      transport_row(*clip);
      strip(*clip);
    } else {
      ImGui::Dummy(ImVec2(0.0f, 12.0f));
      colored_text("No clips yet. Type a name (Idle, Walk, Jump\u2026) and press + to start one from the current pose.",
                   ImGui::GetFontSize(), inspector_colors().muted);
    }
  }

private:
  // Keys the pose when its signature differs from the last one recorded. Leaving early while a
  // mouse button is down keeps the old signature, so a whole drag gives one key on release. The
  // signature is recorded even with auto-key off, so switching it on later does not key older
  // changes.
  void auto_key() {
    const std::uint64_t s = rig_pose_signature(state_, rig_);
    if (ImGui::IsAnyMouseDown()) return;
    if (tl_.auto_key && !tl_.playing && s != tl_.last_pose_signature && tl_.last_pose_signature != 0 &&
        tl_.selected_clip)
      zem_rigg::key_rig_pose(world_, rig_, *tl_.selected_clip, tl_.time);
    tl_.last_pose_signature = s;
  }

  // The one way the controls move to a time: it halts playback, poses the rig, and records the
  // signature so that the move isn't auto-keyed. It does not clamp; callers pass the time they
  // want.
  void pose_at(std::string_view clip, float t) {
    tl_.time = t;
    tl_.playing = false;
    zem_rigg::pose_rig_at(world_, rig_, clip, t);
    tl_.last_pose_signature = rig_pose_signature(state_, rig_);
  }

  void clip_row() {
    const InspectorColors& colors = inspector_colors();
    const bool light = theme_is_light();
    colored_text("ANIMATION", 11.0f, colors.muted);
    ImGui::SameLine(0.0f, 8.0f);
    for (std::size_t i = 0; i < copy_.clips.size(); ++i) {
      const RigClip& clip = copy_.clips[i];
      const bool selected = tl_.selected_clip == clip.name;
      // The index keeps the buttons' ids apart even when two clips share a name.
      ImGui::PushID(static_cast<int>(i));
      ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
      ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
      const Rgba stroke = selected ? colors.accent : theme_colour(ColourRole::Border, light);
      ImGui::PushStyleColor(ImGuiCol_Border, to_gui(stroke));
      ImGui::PushStyleColor(ImGuiCol_Button,
                            to_gui(selected ? scaled_by(colors.accent, 0.28f) : theme_colour(ColourRole::NoFill)));
      ImGui::PushStyleColor(ImGuiCol_Text, to_gui(selected ? colors.strong : colors.label));
      ImGui::PushFont(zem_gui::Context::current().font({zem_gui::Family::Proportional, 12.5f}));
      const bool clicked = ImGui::Button(zem_gui::to_gui_text("\u25B6 " + clip.name).c_str());
      ImGui::PopFont();
      ImGui::PopStyleColor(3);
      ImGui::PopStyleVar(2);
      mark_last_item("rig_clip_" + clip.name);
      ImGui::PopID();
      ImGui::SameLine();
      if (clicked && !selected) {
        tl_.selected_clip = clip.name;
        pose_at(clip.name, 0.0f);
      }
    }
    hinted_text_field("rig_new_clip", tl_.new_clip_name, "New clip", 90.0f);
    mark_last_item("rig_new_clip");
    ImGui::SameLine();
    const std::string name(zem::text::trim_white_space(tl_.new_clip_name));
    // The name is compared trimmed but case-sensitive: with "Walk" present, " Walk " is refused
    // and "walk" is accepted.
    const bool can_add = !name.empty() && !find_clip(copy_, name);
    if (!rig_button("+", "rig_add_clip", can_add, "Add a clip (e.g. Idle, Walk, Jump)")) return;
    {
      auto live = world_.get_mut<Rig>(rig_);
      if (!live) return;
      RigClip clip;
      clip.name = name;
      clip.length = 2.0f;
      clip.looping = true;
      live->clips.push_back(std::move(clip));
    }
    tl_.selected_clip = name;
    tl_.time = 0.0f;
    tl_.new_clip_name.clear();
    // The new clip gets its first key at 0 from the current pose, so adding a clip leaves the rig
    // standing as it was.
    zem_rigg::key_rig_pose(world_, rig_, name, 0.0f);
  }

  void transport_row(const RigClip& clip) {
    const std::vector<float> keys = zem_rigg::clip_key_times(clip);
    const auto jump = [&](float t) { pose_at(clip.name, clamp_clip_time(t, clip.length)); };
    if (rig_button("\u23EE", "rig_timeline_start", true, "Start")) jump(0.0f);
    ImGui::SameLine();
    if (rig_button("\u25C0", "rig_timeline_previous", true, "Previous key")) {
      // Relies on the key times being in ascending order: the last match is the nearest key
      // behind. With keys at 0, 0.5 and 1.2 and the playhead at 0.5, the limit is 0.499 and the
      // jump goes to 0. With no earlier key it goes to the start.
      float to = 0.0f;
      for (float k : keys)
        if (k < tl_.time - kSameKey) to = k;
      jump(to);
    }
    ImGui::SameLine();
    if (rig_button(tl_.playing ? "\u23F8" : "\u25B6", "rig_timeline_play", true, "Play / pause (preview)")) {
      tl_.playing = !tl_.playing;
      // Playing from the end starts over; otherwise a clip that doesn't loop would stop again on
      // its next step.
      if (tl_.playing && tl_.time >= clip.length) tl_.time = 0.0f;
    }
    ImGui::SameLine();
    if (rig_button("\u25B6|", "rig_timeline_next", true, "Next key")) {
      // The first key past the playhead wins, and with none left the jump goes to the end of the
      // clip.
      float to = clip.length;
      for (float k : keys) {
        if (k > tl_.time + kSameKey) {
          to = k;
          break;
        }
      }
      jump(to);
    }
    ImGui::SameLine();
    bool looping = clip.looping;
    if (check_box("Loop", looping)) edit_clip(world_, rig_, clip.name, [&](RigClip& c) { c.looping = looping; });
    ImGui::SameLine();
    const InspectorColors& colors = inspector_colors();
    colored_text(fmt::format("{:06.3f} / {:06.3f}", tl_.time, clip.length), ImGui::GetFontSize(), colors.strong);
    ImGui::SameLine();
    colored_text("Length", 11.0f, colors.muted);
    ImGui::SameLine();
    // Only the user's edit is stored: a length from the file outside the
    // field's range stays as it is until then.
    float length = clip.length;
    const bool reported = number_field("rig_clip_length", length,
                                       {.speed = 0.05f, .min = 0.1f, .max = 600.0f, .suffix = " s", .width = 90.0f});
    if (reported && (ImGui::IsItemActive() || ImGui::IsItemDeactivatedAfterEdit()))
      edit_clip(world_, rig_, clip.name, [&](RigClip& c) { c.length = length; });
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, to_gui(theme_colour(ColourRole::RigKey)));
    const bool key = rig_button("\u25C6 Key", "rig_timeline_key", true, "Key every volume's pose at the current time");
    ImGui::PopStyleColor();
    if (key) zem_rigg::key_rig_pose(world_, rig_, clip.name, tl_.time);
    ImGui::SameLine();
    check_box("Auto-key", tl_.auto_key);
    item_tooltip("Key automatically whenever you move a volume");
    ImGui::SameLine();
    if (rig_button("Delete key", "rig_timeline_delete_key", true, "Remove the keys at the current time")) {
      const float t = tl_.time;
      // Removes keys from every track, not just the selected volume's. At time 0.5 a key at 0.5004
      // goes and one at 0.502 stays. Tracks left without keys are dropped afterwards.
      edit_clip(world_, rig_, clip.name, [&](RigClip& c) {
        for (auto& track : c.tracks)
          std::erase_if(track.keys, [&](const auto& k) { return std::fabs(k.time - t) < kSameKey; });
        zem_rigg::drop_empty_tracks(c.tracks);
      });
    }
  }

  // Draws in layers, from fill and ruler to clip line, keys and playhead, and handles scrubbing in
  // between. Times map to x with a 12-point margin on both sides: a strip 424 points wide has w =
  // 400, so in a 2-second clip time 0.5 lies 100 points right of x0.
  void strip(const RigClip& clip) {
    const bool light = theme_is_light();
    const InspectorColors& colors = inspector_colors();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The width is kept at 1 or more because ImGui does not accept an invisible button of zero
    // size.
    const ImVec2 size(std::max(avail.x, 1.0f), std::clamp(avail.y - 4.0f, 54.0f, 120.0f));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("rig_timeline_strip", size);
    mark_last_item("rig_timeline_strip");
    // The item stays active while the button is held, so a scrub goes on when the pointer leaves
    // the strip.
    const bool scrubbing = ImGui::IsItemActive() || ImGui::IsItemClicked();
    const ImRect r(min, ImVec2(min.x + size.x, min.y + size.y));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(r.Min, r.Max, true);
    list->AddRectFilled(r.Min, r.Max, to_gui(theme_colour(ColourRole::InputFill, light)), 8.0f);

    const float length = clip.length;
    const float x0 = r.Min.x + 12.0f;
    const float w = size.x - 24.0f;
    const auto x_of = [&](float t) { return x0 + w * t / divisor(length); };
    const float y = r.Max.y - 18.0f;
    const ImU32 muted = to_gui(colors.muted);
    const zem_gui::Context& gui = zem_gui::Context::current();
    // A clearly negative or NaN length fails this test and gets no ruler.
    if (length >= -0.0001f) {
      const float step = ruler_step(length, w);
      // Never more ticks than two points of strip each can hold.
      const long max_ticks = static_cast<long>(std::max(w, 0.0f) / 2.0f) + 1;
      for (long n = 0; n < max_ticks; ++n) {
        const float t = n == 0 ? 0.0f : static_cast<float>(n) * step;  // 0 × inf is NaN
        // The small allowance keeps the tick at the very end despite rounding. A 2-second clip on
        // 400 points has a step of 0.25 and nine ticks, 50 points apart, with every second one
        // taller and labelled.
        if (!std::isfinite(t) || t > length + 0.0001f) break;
        const float x = x_of(t);
        const bool even = n % 2 == 0;
        list->AddLine(ImVec2(x, r.Min.y + 4.0f), ImVec2(x, r.Min.y + (even ? 14.0f : 9.0f)), muted, 1.0f);
        if (even)
          paint_text(list, gui, fmt::format("{:.2f}", t), 10.0f, muted, ImVec2(x + 3.0f, r.Min.y + 14.0f),
                     {0.0f, 0.0f});
      }
    }
    // An infinite or NaN length gives no usable position, so the line then runs to the strip's
    // right edge.
    const float end = std::isfinite(x_of(length)) ? x_of(length) : r.Max.x;
    list->AddLine(ImVec2(x0, y), ImVec2(end, y), to_gui(theme_colour(ColourRole::RigClipLine), 153), 2.0f);
    const std::vector<float> keys = zem_rigg::clip_key_times(clip);
    for (float k : keys) {
      const float x = x_of(k);
      const ImVec2 diamond[4] = {ImVec2(x, y - 6.0f), ImVec2(x + 6.0f, y), ImVec2(x, y + 6.0f), ImVec2(x - 6.0f, y)};
      list->AddConvexPolyFilled(diamond, 4, to_gui(theme_colour(ColourRole::RigKey)));
      list->AddPolyline(diamond, 4, to_gui(theme_colour(ColourRole::RigKeyOutline)), ImDrawFlags_Closed, 1.0f);
    }

    if (scrubbing && ImGui::IsMousePosValid()) {
      const float px = ImGui::GetIO().MousePos.x;
      // The inverse of x_of. With w = 400 and a length of 2, a pointer 112 points from the left
      // edge gives 100 / 400 * 2 = 0.5. The clamp turns positions in the margins or outside into
      // the clip's start or end.
      float t = clamp_clip_time((px - r.Min.x - 12.0f) / w * length, length);
      for (float k : keys) {
        // The first key within reach replaces the pointer's time with its own exact time, so a
        // later Key or Delete key hits that key.
        if (std::fabs(x_of(k) - px) < kSnap) {
          t = k;
          break;
        }
      }
      pose_at(clip.name, t);
    }

    // Drawn after the scrub has moved tl_.time, so the playhead follows the pointer without a
    // frame's delay.
    const float x = x_of(tl_.time);
    const ImU32 accent = to_gui(colors.accent);
    list->AddLine(ImVec2(x, r.Min.y), ImVec2(x, r.Max.y), accent, 2.0f);
    list->AddTriangleFilled(ImVec2(x - 6.0f, r.Min.y), ImVec2(x + 6.0f, r.Min.y), ImVec2(x, r.Min.y + 8.0f), accent);
    list->PopClipRect();
  }

  EditorState& state_;
  World& world_;
  RigTimelineState& tl_;
  Entity rig_;
  Rig copy_;
};

}  // namespace

float clamp_clip_time(float t, float length) {
  const float hi = length > 0.0f ? length : 0.0f;
  // Written as a negated comparison so that NaN also lands on 0. A length that is negative or NaN
  // makes the upper limit 0 in the same way, so 3 in a clip of length 2 gives 2, and in one of
  // length -1 gives 0.
  if (!(t >= 0.0f)) return 0.0f;
  return std::min(t, hi);
}

// Picks 0.25 s between ticks up to a length of 8 and 1 s beyond, then widens it by a whole factor
// until ticks are at least 2 points apart. For 600 s on 400 points the least step is 3, so 1
// becomes 3. An infinite or NaN length returns infinity, which leaves at most the tick at 0.
float ruler_step(float length, float width) {
  float step = length <= 8.0f ? 0.25f : 1.0f;
  if (!std::isfinite(length)) return INFINITY;
  if (length > 0.0f && width > 0.0f) {
    const float least = 2.0f * length / width;
    if (step < least) step *= std::ceil(least / step);
  }
  return step;
}

float advance_clip_time(float time, float dt, float length, bool looping, bool& stopped) {
  stopped = false;
  // A long frame advances the clip by at most 0.1 s, so a stall doesn't skip a large part of the
  // motion.
  time += std::min(dt, 0.1f);
  if (time > length) {
    if (looping) {
      // The overshoot is carried into the next round: 1.95 + 0.1 in a looping clip of 2 gives
      // 0.05. Reaching the length exactly does not wrap yet. For a length of 0 the divisor avoids
      // fmod by zero and the final clamp returns 0.
      time = std::fmod(time, divisor(length));
    } else {
      time = length;
      stopped = true;
    }
  }
  return clamp_clip_time(time, length);
}

void rig_timeline(EditorState& state, RigTimelineState& timeline, Entity rig) { Timeline(state, timeline, rig).run(); }

}  // namespace zem_editor
