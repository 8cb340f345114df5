// The bodies of the Audio Source and Script sections, and the project
// search bar.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_audio/audio.hpp"
#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_editor_model/sound_preview.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_resource/resources.hpp"
#include "zem_script/runtime.hpp"
#include "zem_script/systems.hpp"

namespace zem_editor {

namespace {

using zem_gamesys::audio::AudioSource;
using zem_gamesys::audio::Rolloff;

// A button whose text may hold pictographs.
bool audio_text_button(std::string_view label, ImVec2 size = ImVec2(0.0f, 0.0f)) {
  // The converted text is held in a local because Button takes a plain pointer to it. The label
  // also serves as the widget's id, so two labels such as Play and Stop are two different widgets
  // to ImGui.
  const std::string text = zem_gui::to_gui_text(label);
  return ImGui::Button(text.c_str(), size);
}

// These names are for display only. Inverse appears as "Natural", and the default branch covers
// Smooth along with a value outside the enum.
std::string_view rolloff_name(Rolloff r) {
  switch (r) {
    case Rolloff::Linear:
      return "Linear";
    case Rolloff::Inverse:
      return "Natural";
    default:
      return "Smooth";
  }
}

}  // namespace

// ---------------------------------------------------------------- audio

float falloff_gain(const AudioSource& source, float distance) {
  // The result is a factor from 0 to 1. A source that is not spatial is equally loud at any
  // distance, so its distances are not even looked at.
  if (!source.spatial) return 1.0f;
  // The lower bound here and the one on far below keep the divisions defined for odd input. A
  // minimum of 0 becomes 0.01, and a minimum of 5 with a maximum of 3 gives a far distance of
  // 5.01, so far - c is never zero.
  const float c = std::max(source.min_distance, 0.01f);
  if (distance <= c) return 1.0f;
  const float far = std::max(source.max_distance, c + 0.01f);
  if (distance >= far) return 0.0f;
  // Both ends have returned already, so s lies between 0 and 1. With a range of 1 to 20 and a
  // distance of 5.75, s is 4.75 / 19 = 0.25.
  const float s = (distance - c) / (far - c);
  float gain = 0.0f;
  switch (source.rolloff) {
    case Rolloff::Linear:
      gain = 1.0f - s;
      break;
    case Rolloff::Smooth: {
      const float t = 1.0f - s;
      // The smoothstep polynomial, level at both ends, so the volume has no kink where the fade
      // starts or stops. For s = 0.25, t is 0.75 and the gain 1.5 * 0.5625 = 0.84, against 0.75
      // for Linear.
      gain = (3.0f - 2.0f * t) * t * t;
      break;
    }
    case Rolloff::Inverse:
      // A plain c / distance would still be audible at far and then cut off. Subtracting its value
      // at far and rescaling makes it exactly 1 at c and 0 at far. With a range of 1 to 20,
      // distance 2 gives (0.5 - 0.05) / 0.95 = 0.47.
      gain = (c / distance - c / far) / (1.0f - c / far);
      break;
  }
  // Catches rounding just outside the range. A rolloff value outside the enum matches no case,
  // leaves the gain at 0 and so is silent.
  return std::clamp(gain, 0.0f, 1.0f);
}

// Plots falloff_gain itself instead of a formula of its own, so a change to the falloff shows here
// without further work.
void falloff_curve_preview(const AudioSource& source) {
  row_space(kUnlabelledIndent);
  const float width = std::min(ImGui::GetContentRegionAvail().x, 220.0f);
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const ImRect area(top_left, ImVec2(top_left.x + width, top_left.y + 46.0f));
  // Drawing through the draw list does not advance the layout. This item reserves the space, and
  // it is also what the mark on the next line refers to.
  ImGui::Dummy(area.GetSize());
  mark_row_item("falloff curve");
  const bool light = theme_is_light();
  const InspectorColors& colors = inspector_colors();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(area.Min, area.Max, to_gui(theme_colour(ColourRole::InputFill, light)), 6.0f);
  // The plot runs 15% past the maximum so that the silent part is visible: a maximum of 20 gives
  // 23 at the right edge. The markers divide by this value, so max_distance must be above zero.
  const float edge = 1.15f * source.max_distance;
  std::array<ImVec2, 49> points;
  // 48 steps need 49 points, since both the left and the right edge are sampled.
  for (int i = 0; i <= 48; ++i) {
    const float x = area.Min.x + area.GetWidth() * static_cast<float>(i) / 48.0f;
    const float gain = falloff_gain(source, edge * static_cast<float>(i) / 48.0f);
    // Screen y grows downwards, so the gain is subtracted from the bottom. A margin of 4 pixels on
    // each side leaves 38 of the 46 for the curve and keeps the line off the border.
    points[static_cast<std::size_t>(i)] = ImVec2(x, area.Max.y - 4.0f - (area.GetHeight() - 8.0f) * gain);
  }
  list->AddPolyline(points.data(), static_cast<int>(points.size()), to_gui(colors.accent), ImDrawFlags_None, 1.8f);
  ImFont* font = zem_gui::Context::current().font({zem_gui::Family::Proportional, 9.5f});
  const std::array<std::pair<float, const char*>, 2> markers = {std::pair{source.min_distance, "min"},
                                                                std::pair{source.max_distance, "max"}};
  for (const auto& [distance, name] : markers) {
    const float x = area.Min.x + area.GetWidth() * distance / edge;
    list->AddLine(ImVec2(x, area.Min.y + 3.0f), ImVec2(x, area.Max.y - 3.0f), to_gui(colors.muted), 1.0f);
    list->AddText(font, 9.5f, ImVec2(x + 3.0f, area.Min.y + 3.0f), to_gui(colors.muted), name);
  }
}

// Edits the given source in place and touches no world. Previews and play or stop clicks are only
// noted in io; apply_audio_source carries them out afterwards.
void audio_source_inspector(AudioSource& source, AudioSourceInputs& io) {
  body_start();
  field_label("Sound");
  {
    const float width = std::max(ImGui::GetContentRegionAvail().x - 40.0f, 60.0f);
    choice("audio_clip", source.clip.empty() ? std::string_view("None") : path_file_name(source.clip), width, [&] {
      if (io.sound_files.empty()) {
        note("Drop .wav / .mp3 / .ogg files into Zem");
        return false;
      }
      bool changed = false;
      for (const std::string& file : io.sound_files) {
        // Entries show the bare file name but are compared and stored by full path, so files of
        // the same name in different folders stay distinct.
        if (choice_entry(path_file_name(file), source.clip == file, file)) {
          source.clip = file;
          changed = true;
        }
      }
      return changed;
    });
    mark_last_item("audio_clip");
    ImGui::SameLine();
    // Compared with the clip as it stands after the choice above, so picking another file during a
    // preview turns the button back to "▶" in the same frame.
    const bool previewing = io.previewing && *io.previewing == source.clip;
    ImGui::BeginDisabled(source.clip.empty());
    const std::string label = zem_gui::to_gui_text(previewing ? "■" : "▶");
    const float text_width = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
    // The part after ## is not shown but belongs to the widget's id, which sets this button apart
    // from others with the same symbol.
    const bool clicked = ImGui::Button((label + "##audio_preview").c_str(), ImVec2(std::max(26.0f, text_width), 22.0f));
    ImGui::EndDisabled();
    // ImGui reports a disabled item as not hovered unless asked otherwise; the flag keeps the
    // tooltip available when no clip is chosen.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", previewing ? "Stop" : "Listen");
    mark_last_item("audio_preview");
    if (clicked && !source.clip.empty()) io.preview_request = source.clip;
  }
  field_label("Volume");
  slider_field("Volume", source.volume, SliderField{.min = 0.0f, .max = 2.0f, .decimals = 2, .exact_decimals = true});
  field_label("Pitch");
  // The logarithmic scale gives low pitches more room: 1.0 sits at ln 4 / ln 12, about 56% of the
  // way along, where a linear slider would put it at 27%.
  slider_field(
      "Pitch", source.pitch,
      SliderField{
          .min = 0.25f, .max = 3.0f, .decimals = 2, .exact_decimals = true, .logarithmic = true, .suffix = "×"});
  row_space(kUnlabelledIndent);
  check_box("Loop", source.looping);
  ImGui::SameLine();
  check_box("Play on start", source.play_on_start);
  ImGui::Dummy(ImVec2(0.0f, 2.0f));
  row_space(kUnlabelledIndent);
  check_box("3D sound (proximity)", source.spatial);
  mark_last_item("audio_spatial");
  item_tooltip("Louder near the listener (the active camera) and panned left/right");
  if (source.spatial) {
    field_label("Min dist");
    // Both distance fields share one row. 40 pixels are set aside for the "Max" label and the
    // gaps, so 240 available pixels give 100 for each field.
    const float width = std::max((ImGui::GetContentRegionAvail().x - 40.0f) / 2.0f, 40.0f);
    number_field("Min dist", source.min_distance,
                 NumberField{.speed = 0.05f, .min = 0.0f, .max = 1000.0f, .suffix = " m", .width = width});
    item_tooltip("Full volume within this distance");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    colored_text("Max", 12.0f, inspector_colors().label);
    ImGui::SameLine();
    number_field("Max dist", source.max_distance,
                 NumberField{.speed = 0.2f, .min = 0.1f, .max = 5000.0f, .suffix = " m", .width = width});
    item_tooltip("Silent beyond this distance");
    // Keeps the maximum above the minimum before the curve is drawn: a minimum of 8 with a maximum
    // of 5 makes the maximum 8.1. It runs each time a spatial source is drawn, so a stored pair in
    // the wrong order is changed even without an edit.
    if (source.min_distance >= source.max_distance) source.max_distance = source.min_distance + 0.1f;
    field_label("Falloff");
    choice("audio_rolloff", rolloff_name(source.rolloff), -1.0f, [&] {
      bool changed = false;
      for (Rolloff r : {Rolloff::Inverse, Rolloff::Linear, Rolloff::Smooth}) {
        if (choice_entry(rolloff_name(r), source.rolloff == r)) {
          source.rolloff = r;
          changed = true;
        }
      }
      return changed;
    });
    falloff_curve_preview(source);
  } else {
    row_space(kUnlabelledIndent);
    note("Same volume everywhere (music, interface sounds).");
  }
  if (io.game_playing) {
    row_space(kUnlabelledIndent);
    if (audio_text_button(io.sound_playing ? "■ Stop" : "▶ Play")) {
      // The request names the object through io.object, so the caller must have filled that in;
      // audio_source_inputs does.
      if (io.sound_playing) {
        io.play_request = zem_gamesys::audio::StopSource{io.object};
      } else {
        io.play_request = zem_gamesys::audio::PlaySource{io.object};
      }
    }
    mark_row_item("audio play");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    note(io.sound_playing ? "playing" : "stopped");
  }
  body_end();
}

AudioSourceInputs audio_source_inputs(EditorState& state, zem_ecs::Entity object, Files sound_files) {
  AudioSourceInputs io;
  io.object = object;
  io.sound_files = sound_files;
  zem_ecs::World& world = state.app->world;
  // The remembered path alone does not prove that the sound is still running, so the audio system
  // is asked as well; a preview that has played to its end no longer counts.
  if (state.sound_preview) {
    if (auto audio = world.try_resource_mut<zem_audio::Audio>(); audio && zem_audio::is_preview_playing(*audio))
      io.previewing = state.sound_preview;
  }
  io.game_playing = state.playing;
  // Without this resource no voices are known, and sound_playing keeps its initial value.
  if (auto voices = world.try_resource<zem_gamesys::audio::ObjectVoices>())
    io.sound_playing = voices->entities.contains(object);
  return io;
}

void apply_audio_source(EditorState& state, zem_ecs::Entity object, const AudioSource& source, AudioSourceInputs& io) {
  zem_ecs::World& world = state.app->world;
  // Skipped when the object no longer has the component. The edited values are stored before the
  // requests below are handled, so a sound started from the card finds them in place.
  if (world.has<AudioSource>(object)) write_back(world, object, source);
  if (io.play_request) {
    // Without a command queue the request is dropped. It is reset either way, so one click cannot
    // take effect a second time if io is used again.
    if (auto commands = world.try_resource_mut<zem_gamesys::audio::SoundCommands>())
      commands->commands.push_back(*io.play_request);
    io.play_request.reset();
  }
  if (io.preview_request) {
    // Listen and Stop on the card send the same request, the clip's path; telling them apart is
    // left to the toggle.
    toggle_sound_preview(state, *io.preview_request);
    io.preview_request.reset();
  }
}

// ---------------------------------------------------------------- script

namespace {

// The grid's cell spacing, 10 across and 3 down.
struct GridScope {
  // The padding has to be pushed before BeginTable, which reads it when the table starts. Callers
  // must check open before adding rows.
  explicit GridScope(const char* id, int columns) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5.0f, 1.5f));
    open = ImGui::BeginTable(id, columns, ImGuiTableFlags_SizingFixedFit);
  }
  ~GridScope() {
    // ImGui wants EndTable only after a BeginTable that returned true, whereas the style variable
    // was pushed in either case and must be popped in either case.
    if (open) ImGui::EndTable();
    ImGui::PopStyleVar();
  }
  // A copy would end the table and pop the style a second time.
  GridScope(const GridScope&) = delete;
  GridScope& operator=(const GridScope&) = delete;
  bool open = false;
};

// The stored overrides while playing are left alone: edits go straight to
// the running instance.
void live_fields(EditorState& state, zem_ecs::Entity object) {
  auto runtime = state.app->world.try_resource_mut<zem_script::ScriptRuntime>();
  if (!runtime) return;
  const InspectorColors& colors = inspector_colors();
  if (auto it = runtime->instances.find(object); it != runtime->instances.end() && it->second.failed)
    colored_text("Stopped after an error (see console)", 11.0f, colors.error);
  // The list is separate from the running instance, so setting a value inside the loop below does
  // not disturb the iteration. A failed script still has its fields listed under the error line.
  const std::vector<zem_script::EditFieldInfo> fields = zem_script::script_field_values(*runtime, object);
  if (fields.empty()) return;
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  {
    GridScope grid("script_live", 3);
    if (grid.open) {
      for (const auto& field : fields) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        script_field_caption(field.type, field.name);
        ImGui::TableNextColumn();
        // A field needs both EDIT access and a value of a kind that can be saved to get an editor;
        // others are shown as plain text.
        if (field.kind == zem_x::FieldAccess::Edit && field.saved) {
          zem_gamesys::FieldValue value = *field.saved;
          if (script_value_editor(field.name.c_str(), value))
            zem_script::set_script_field_value(*runtime, object, field.name, value);
        } else {
          colored_text(field.value, 12.0f, colors.strong, zem_gui::Family::Monospace);
        }
        ImGui::TableNextColumn();
      }
    }
  }
  colored_text("Changes while playing are undone when you stop.", 10.5f, colors.muted);
}

void saved_fields(EditorState& state, zem_gamesys::Script& script) {
  zem_ecs::World& world = state.app->world;
  std::optional<zem_resource::Resources> resources;
  // Copied so that it outlives this lookup and can be passed on to the calls below.
  if (auto r = world.try_resource<zem_resource::Resources>()) resources = *r;
  if (!resources) return;
  // The runtime's cache is written only when the file is read again: a
  // frame that changed nothing writes nothing (the views draw again on any
  // write).
  std::optional<zem_script::EditFieldListing> cached;
  // Without a runtime the function ends here, which is why the resource_mut call further down can
  // count on finding one. The read access is over before that write access begins.
  if (auto runtime = world.try_resource<zem_script::ScriptRuntime>()) {
    cached = zem_script::cached_edit_fields(*runtime, *resources, script.path);
  } else {
    return;
  }
  if (!cached)
    cached = zem_script::script_edit_fields(*world.resource_mut<zem_script::ScriptRuntime>(), *resources, script.path);
  const zem_script::EditFieldListing& listing = *cached;
  const InspectorColors& colors = inspector_colors();
  if (listing.error) {
    // Wrapped: a parse error is as long as the script's line, and the
    // whole of it is what tells where to look.
    colored_text("Can't read fields: " + *listing.error, 11.0f, colors.error, zem_gui::Family::Proportional, true);
    mark_last_item("inspector_script_fields_error");
  }
  if (!listing.fields.empty()) {
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    GridScope grid("script_fields", 4);
    if (grid.open) {
      for (const auto& field : listing.fields) {
        // The reset button has the same label in each row, so the field's name is needed to keep
        // the ids apart.
        ImGui::PushID(field.name.c_str());
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        script_field_caption(field.type, field.name);
        ImGui::TableNextColumn();
        if (field.kind != zem_x::FieldAccess::Edit || !field.saved) {
          colored_text(field.value, 12.0f, colors.muted, zem_gui::Family::Monospace);
          item_tooltip("PUBLIC: shown, not editable. Write EDIT in front to edit it here.");
          ImGui::TableNextColumn();
        } else {
          // The map holds overrides only. With a script default of 5 and no entry, 5 is shown; an
          // edit to 7 stores 7, and an edit back to 5 erases the entry again.
          const auto saved = script.values.find(field.name);
          zem_gamesys::FieldValue value = saved != script.values.end() ? saved->second : *field.saved;
          if (script_value_editor(field.name.c_str(), value)) {
            // An edit back to the default removes the override; a NaN
            // never equals, and another kind is always kept.
            if (value == *field.saved) {
              script.values.erase(field.name);
            } else {
              script.values.insert_or_assign(field.name, value);
            }
          }
          ImGui::TableNextColumn();
          // Looked up afresh because the edit above may have added or erased the entry, which
          // would leave the earlier iterator unusable. The button thus appears in the same frame
          // as the first edit.
          if (script.values.contains(field.name)) {
            if (ImGui::SmallButton(zem_gui::to_gui_text("↺").c_str())) script.values.erase(field.name);
            item_tooltip("Back to the script's default (" + field.value + ")");
            mark_row_item(field.name + " default");
          }
        }
        ImGui::PopID();
      }
    }
  } else if (!listing.error) {
    colored_text("No editable fields. Put EDIT in front of a field to set it here (PUBLIC shows it read-only).", 11.0f,
                 colors.muted);
  }
  // With an unreadable script nobody can tell which names still exist. Going on would list good
  // values as unused and offer to remove them over a mere typing error.
  if (listing.error) return;
  std::vector<std::string> stale;
  for (const auto& [name, value] : script.values) {
    // A value is unused when its field is gone, has been renamed or is no longer marked EDIT. It
    // stays stored until the user removes it.
    const bool editable = std::any_of(listing.fields.begin(), listing.fields.end(), [&](const auto& f) {
      return f.name == name && f.kind == zem_x::FieldAccess::Edit;
    });
    if (!editable) stale.push_back(name);
  }
  if (stale.empty()) return;
  ImGui::AlignTextToFramePadding();
  colored_text(fmt::format("Unused saved values: {}", fmt::join(stale, ", ")), 11.0f, colors.warning);
  ImGui::SameLine();
  // The names were collected first because erasing while walking the map would invalidate the
  // loop's own iterator.
  if (ImGui::SmallButton("Remove"))
    for (const std::string& name : stale) script.values.erase(name);
  mark_row_item("Remove unused values");
}

}  // namespace

// Changes the given script in place and leaves opening or creating a file to the caller through
// io. The object in io must be set, as live_fields finds the running instance by it.
void script_section_body(EditorState& state, zem_gamesys::Script& script, ScriptSectionInputs& io) {
  body_start();
  field_label("File");
  choice("script_file", script.path.empty() ? std::string_view("None") : std::string_view(script.path),
         ImGui::GetContentRegionAvail().x - 4.0f, [&] { return path_choices(script.path, io.script_files); });
  row_space(kUnlabelledIndent);
  if (!script.path.empty()) {
    if (ImGui::Button("Edit")) io.open_request = script.path;
    mark_row_item("Script edit");
    ImGui::SameLine();
  }
  if (ImGui::Button("New script")) io.new_script_request = true;
  mark_row_item("New script");
  // While playing, the path does not matter and script.values stays untouched. Otherwise a file
  // just picked above has its fields listed in this same frame.
  if (state.playing) {
    live_fields(state, io.object);
  } else if (!script.path.empty()) {
    saved_fields(state, script);
  }
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  body_end();
}

}  // namespace zem_editor
