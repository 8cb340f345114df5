/*
 * Runs the New Project wizard, from its form to the request for a project. Each frame
 * show_new_project_wizard draws the form kept in ShellState, and the fields edit that form in
 * place. The form is then checked against the disk, and the result decides whether Create Project
 * can be pressed. Drawing reports at most one outcome per frame, which is turned into a request
 * for the application or closes the wizard; no project is created here. The folder name follows
 * the project name until it is edited by hand, and follows it again after Suggest folder.
 */
#include "zem_editor_shell/new_project.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "zem_base/text.hpp"
#include "zem_editor_kit/app_requests.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace fs = std::filesystem;

namespace {

// The fallback for a folder name that comes out empty or reserved, and the name a new form's
// folder starts from. It must pass sanitize_folder_name unchanged, or validation would refuse the
// wizard's own suggestion.
constexpr std::string_view kDefaultName = "Zem Game";
constexpr std::string_view kBadFolderName =
    "Use a single folder name without slashes, reserved names, or special characters.";

// The suggestion index is taken modulo the list's length, so these lists may differ in length but
// none may be empty.
constexpr std::array<std::string_view, 6> k3dNames = {"Violet Run",    "Starlight Drift", "Cube Odyssey",
                                                      "Moonlit Arena", "Ember Trail",     "Orbit Garden"};
constexpr std::array<std::string_view, 5> kExplorerNames = {"Skyward Isles", "Valley of Echoes", "Lost Meadow",
                                                            "Far Horizon", "Mossy Peaks"};
constexpr std::array<std::string_view, 5> kDiagramNames = {"Clockwork Lab", "Signal Garden", "Gear Works", "Logic Lane",
                                                           "Switchyard"};
constexpr std::array<std::string_view, 5> k2dNames = {"Pixel Dash", "Tiny Knight", "Neon Hopper", "Paper Quest",
                                                      "Box Runner"};

std::string trimmed(std::string_view s) { return std::string(zem::text::trim_white_space(s)); }

// The form's fields and ImGui work on UTF-8 text, while a native path may hold other bytes.
std::string path_text(const fs::path& path) { return zem::text::lossy_utf8(path.native()); }

// Windows keeps these names for devices in either case, so the comparison is made in ASCII
// capitals. "com1" and "LPT9" are reserved; "COM0" fails the digit range and "COM10" the length of
// four.
bool is_reserved_device(std::string_view stem) {
  auto upper = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  };
  const std::string u = upper(stem);
  if (u == "CON" || u == "PRN" || u == "AUX" || u == "NUL") return true;
  return u.size() == 4 && (u.starts_with("COM") || u.starts_with("LPT")) && u[3] >= '1' && u[3] <= '9';
}

void refresh_folder(NewProjectForm& form) {
  // A folder name typed by hand is left alone. While it follows, the name is worked out again from
  // both the parent and the project name, as either can change which one is free.
  if (form.folder_follows_name) form.folder_name = unique_folder_name(trimmed(form.parent_folder), form.name);
}

// Wrapped at the body's edge, which the dialog's width follows.
void error_line(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_gui(palette(theme_is_light()).error_text)));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// A wrapping row of the template buttons, the current one drawn selected.
void template_buttons(NewProjectForm& form) {
  const Palette& p = palette(theme_is_light());
  const float right = ImGui::GetContentRegionMax().x;
  bool first = true;
  for (const TemplateInfo& t : project_templates()) {
    const std::string label = fmt::format("{} {}", t.symbol, t.label);
    // The width the button will have: its text plus the padding on both sides. It is needed before
    // drawing, to decide on the line break.
    const float width = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
    if (!first) {
      ImGui::SameLine();
      // SameLine has already moved the cursor to where the button would start. At 400 with a width
      // of 150 and the edge at 500, it would end at 550, so NewLine takes it to the next row.
      if (ImGui::GetCursorPosX() + width > right) ImGui::NewLine();
    }
    first = false;
    // Kept in a variable because a click below changes the form's template. Testing the form again
    // for the pop would then not match the push, and the style colour stack would be left uneven.
    const bool selected = form.project_template == t.kind;
    if (selected) {
      ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(to_gui(p.active_fill)));
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_gui(p.accent_text)));
    }
    if (ImGui::Button(label.c_str())) {
      form.project_template = t.kind;
      // Another template may have another list of names, so suggestions start again from its
      // first.
      form.suggestion_index = 0;
    }
    if (selected) ImGui::PopStyleColor(2);
    mark_last_item(fmt::format("new_project_template_{}", static_cast<int>(t.kind)));
  }
  // A second pass, so that the description stands below all the buttons and already belongs to a
  // template clicked this frame.
  for (const TemplateInfo& t : project_templates()) {
    if (t.kind != form.project_template) continue;
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_gui(p.muted_text)));
    ImGui::TextWrapped("%s", std::string(t.description).c_str());
    ImGui::PopStyleColor();
  }
}

// Starts a new row and leaves the cursor in the second column, so the caller's next item becomes
// the field. The label is lowered to line up with the text inside a framed field.
void field_label(const char* text) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::TableNextColumn();
}

// A text field filling the cell beside a button of the given label;
// returns whether the text changed.
bool field_with_button(const char* id, std::string& text, std::string_view mark, const char* button, bool& pressed,
                       std::string_view button_mark) {
  // The button is measured first, and the field takes what is left: with 400 available, a button
  // of 110 and a spacing of 8, it gets 282. In a narrow cell it keeps 60, even if the button then
  // runs past the edge.
  const float button_width = ImGui::CalcTextSize(button, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
  const float width =
      std::max(ImGui::GetContentRegionAvail().x - button_width - ImGui::GetStyle().ItemSpacing.x, 60.0f);
  const bool changed = zem_gui::input_text(id, text, width).changed;
  mark_last_item(mark);
  ImGui::SameLine();
  // Overwritten on each call, so the caller can use one variable for several rows, but must read
  // it before the next call.
  pressed = ImGui::Button(button);
  mark_last_item(button_mark);
  return changed;
}

bool size_field(const char* id, std::uint32_t& value, std::uint32_t min, std::uint32_t max) {
  ImGui::SetNextItemWidth(90.0f);
  const bool changed =
      ImGui::DragScalar(id, ImGuiDataType_U32, &value, 1.0f, &min, &max, "%u px", ImGuiSliderFlags_AlwaysClamp);
  // The drag clamps only what is edited; this also brings a value into range that was outside it
  // before.
  value = std::clamp(value, min, max);
  return changed;
}

}  // namespace

NewProjectForm new_project_state_new(const fs::path& parent) {
  NewProjectForm form;
  form.parent_folder = path_text(parent);
  // Looks at the disk, so the first suggestion is already a name not taken in the parent folder.
  form.folder_name = unique_folder_name(trimmed(form.parent_folder), kDefaultName);
  return form;
}

std::span<const std::string_view> template_name_suggestions(ProjectTemplate kind) {
  switch (kind) {
    case ProjectTemplate::Starter3d:
    case ProjectTemplate::Empty3d:
      return k3dNames;
    case ProjectTemplate::Explorer3d:
      return kExplorerNames;
    case ProjectTemplate::DiagramStarter:
      return kDiagramNames;
    case ProjectTemplate::Starter2d:
    case ProjectTemplate::Empty2d:
      break;
  }
  // Stands after the switch, so the 2D templates and a value outside the enum both get a list, and
  // the caller never receives an empty one.
  return k2dNames;
}

// Turns free text into a single folder name that other systems accept too. Forbidden characters
// become hyphens one for one: "a:b?." becomes "a-b-." and then "a-b-" once the final dot is
// dropped. validate_new_project accepts just the names this returns unchanged, so a new rule here
// also tightens what a user may type.
std::string sanitize_folder_name(std::string_view text) {
  const std::string_view t = zem::text::trim_white_space(text);
  std::string out;
  zem::text::for_each_scalar(t, [&](char32_t c, std::size_t, std::size_t) {
    constexpr std::u32string_view kReserved = U"<>:\"/\\|?*";
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    zem::text::append_utf8(out, control || kReserved.find(c) != std::u32string_view::npos ? U'-' : c);
  });
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // Text made up of nothing but dots and spaces ends up here.
  if (out.empty()) return std::string(kDefaultName);
  // Only the part before the first dot counts, so "aux.v2" is refused as well as "aux". Without a
  // dot, find returns npos and the whole name is tested.
  if (is_reserved_device(std::string_view(out).substr(0, out.find('.')))) return std::string(kDefaultName);
  return out;
}

std::string unique_folder_name(std::string_view parent, std::string_view name) {
  const std::string base = sanitize_folder_name(name);
  const fs::path folder(parent);
  // Tries "Zem Game", then "Zem Game 2", "Zem Game 3" and so on. The name is only looked up, not
  // reserved, so it may be taken later; validation checks the folder again. The error code keeps a
  // failed lookup from throwing.
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = n == 1 ? base : fmt::format("{} {}", base, n);
    std::error_code ec;
    if (!fs::exists(fs::status(folder / candidate, ec))) return candidate;
  }
}

void set_new_project_parent(NewProjectForm& form, const fs::path& folder) {
  // Stored before the refresh, which reads the parent from the form.
  form.parent_folder = path_text(folder);
  refresh_folder(form);
}

// Gives the project's path or the message to show, never both. The checks go from the text to the
// disk, and the first that fails decides the message. It runs on each frame the wizard is drawn
// and changes nothing, neither in the form nor on disk.
std::variant<fs::path, std::string> validate_new_project(const NewProjectForm& form) {
  if (zem::text::trim_white_space(form.name).empty()) return std::string("Enter a project name.");
  const std::string parent = trimmed(form.parent_folder);
  if (parent.empty()) return std::string("Choose a parent folder.");
  const std::string folder = trimmed(form.folder_name);
  // A name the sanitizer would alter is refused rather than silently corrected: "a/b" would become
  // "a-b", so it fails. This also keeps the joined path below a direct child of the parent.
  if (folder.empty() || folder == "." || folder == ".." || sanitize_folder_name(folder) != folder)
    return std::string(kBadFolderName);
  std::error_code ec;
  const fs::file_status parent_status = fs::status(parent, ec);
  // A parent that doesn't exist yet passes; one that exists must be a directory.
  if (parent_status.type() != fs::file_type::not_found && !fs::is_directory(parent_status))
    return std::string("The parent location is a file.");
  const fs::path project = fs::path(parent) / folder;
  const fs::file_status status = fs::status(project, ec);
  if (status.type() == fs::file_type::not_found) return project;
  if (!fs::is_directory(status)) return std::string("The project folder must be empty.");
  // An existing folder is accepted only when empty. The iterator leaves out "." and "..", so being
  // equal to the end iterator means there are no entries; hidden files count as entries. A folder
  // that can't be listed gives the system's own message.
  fs::directory_iterator entries(project, ec);
  if (ec) return ec.message();
  if (entries != fs::directory_iterator()) return std::string("The project folder must be empty.");
  return project;
}

void new_project_fields(NewProjectForm& form, NewProjectOutcome& outcome) {
  const ImGuiStyle& style = ImGui::GetStyle();
  zem_gui::FrameStyle group;
  group.stroke = ImGui::GetColorU32(ImGuiCol_Border);
  group.stroke_width = 1.0f;
  group.corners = zem_gui::Corners::all(style.FrameRounding);
  group.inner = zem_gui::Margin::all(6.0f);
  zem_gui::frame(group, [&] {
    ImGui::BeginGroup();
    section_label("Template");
    template_buttons(form);
    ImGui::EndGroup();
  });
  ImGui::Dummy(ImVec2(0.0f, 8.0f));

  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 4.0f));
  if (ImGui::BeginTable("new_project_fields", 2)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthStretch);
    // One flag for the three rows with buttons; each row's call sets it and the if after that row
    // reads it.
    bool pressed = false;
    field_label("Project name");
    if (field_with_button("##project_name", form.name, "new_project_name", "Suggest name", pressed,
                          "new_project_suggest_name"))
      refresh_folder(form);
    if (pressed) {
      const auto names = template_name_suggestions(form.project_template);
      // With five names, index 5 leads back to the first and index 7 gives the third. The index
      // grows with each press, so repeated presses walk through the whole list.
      form.name = std::string(names[form.suggestion_index % names.size()]);
      ++form.suggestion_index;
      refresh_folder(form);
    }
    field_label("Parent folder");
    if (field_with_button("##parent_folder", form.parent_folder, "new_project_parent", "Browse\xE2\x80\xA6", pressed,
                          "new_project_browse"))
      refresh_folder(form);
    // Only reports the wish. The folder chosen later has to reach the form from outside this
    // function, and the wizard stays open meanwhile.
    if (pressed) outcome = WizardChooseParent{};
    field_label("Project folder name");
    // A manual edit ends the link to the project name. The button beside it restores the link and
    // works out a name at once, without waiting for the next edit.
    if (field_with_button("##folder_name", form.folder_name, "new_project_folder", "Suggest folder", pressed,
                          "new_project_suggest_folder"))
      form.folder_follows_name = false;
    if (pressed) {
      form.folder_follows_name = true;
      refresh_folder(form);
    }
    field_label("Game window");
    size_field("##window_width", form.window_width, 320, 7680);
    mark_last_item("new_project_width");
    ImGui::SameLine();
    ImGui::TextUnformatted("\xC3\x97");
    ImGui::SameLine();
    size_field("##window_height", form.window_height, 240, 4320);
    mark_last_item("new_project_height");
    field_label("Physics");
    ImGui::Checkbox("Simulate rigid bodies", &form.physics);
    mark_last_item("new_project_physics");
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void new_project_buttons(const std::variant<fs::path, std::string>& validated, const NewProjectForm& form,
                         NewProjectOutcome& outcome) {
  // Null while the form is invalid, which greys the button. It points into the validated result,
  // so that must outlive this function's use of it.
  const fs::path* folder = std::get_if<fs::path>(&validated);
  ImGui::BeginDisabled(folder == nullptr);
  const bool create = editor_button("Create Project").clicked;
  ImGui::EndDisabled();
  mark_last_item("create_project");
  if (create && folder) {
    // Takes the folder that was checked this frame instead of joining the form's texts again, so
    // what is created is what was validated. The other values are copied, and the form stays as it
    // is.
    outcome = WizardCreate{*folder, NewProjectRequest{form.name, form.window_width, form.window_height, form.physics,
                                                      form.project_template}};
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(0.0f, 36.0f))) outcome = WizardClose{};
  mark_last_item("new_project_cancel");
}

void new_project_body(ImVec2 area, NewProjectForm& form, NewProjectOutcome& outcome) {
  zem_gui::Context& context = zem_gui::Context::current();
  // At most 590 wide, less 28: an area of 638 gives 562, one of 400 gives 372. The Dummy below
  // holds the group at this width when the contents are narrower.
  const float width = std::min(area.x, 590.0f) - 28.0f;
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(width, 0.0f));
  // Wraps the long messages at the body's width. It holds until the matching pop after the
  // buttons, so an early return in between would leave it on ImGui's stack.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);

  zem_gui::RichText heading;
  zem_gui::TextFormat heading_format;
  heading_format.family = context.styles.heading.family;
  heading_format.size = context.styles.heading.size;
  heading_format.color = to_gui(palette(theme_is_light()).strong_text);
  heading.append("New Project", heading_format);
  zem_gui::rich_label(heading, false);
  ImGui::TextWrapped("Choose a template and where Zem should create the project.");
  ImGui::Dummy(ImVec2(0.0f, 10.0f));

  // The scroll area is as high as its content was last frame, up to the
  // limit, so that a short form leaves no gap above the buttons.
  const float limit = std::max(area.y - 230.0f, 100.0f);
  const ImGuiID height_id = ImGui::GetID("new_project_scroll_height");
  // A reference to a value the context keeps between frames under this id. It starts at the limit,
  // as nothing has been measured yet, and the assignment after the fields updates it for the next
  // frame. In an area 620 high the limit is 390, so a content height of 300 makes the scroll area
  // 300 high.
  float& content_height = context.get_or<float>(height_id, limit);
  ImGui::BeginChild("new_project_scroll", ImVec2(width, std::min(content_height, limit)), false,
                    ImGuiWindowFlags_NoBackground);
  new_project_fields(form, outcome);
  content_height = ImGui::GetCursorPosY() + ImGui::GetScrollY() - ImGui::GetStyle().ItemSpacing.y;
  ImGui::EndChild();

  // After the fields, so that this frame's edits count.
  const auto validated = validate_new_project(form);
  if (const auto* message = std::get_if<std::string>(&validated)) {
    error_line(*message);
  } else {
    ImGui::TextWrapped("Creates %s", path_text(std::get<fs::path>(validated)).c_str());
  }
  // Separate from the check above, so an error stored in the form can show even while the fields
  // are valid.
  if (form.error) error_line(*form.error);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  new_project_buttons(validated, form, outcome);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
}

NewProjectOutcome new_project_wizard(zem_gui::Context& context, NewProjectForm& form) {
  // Makes the context current for the code below; new_project_body fetches it through
  // Context::current().
  zem_gui::ContextScope scope(context);
  NewProjectOutcome outcome = WizardNothing{};
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  // The body is as large as the window it is shown in allows, inside that
  // window's margins.
  const ImVec2 area = ImGui::GetContentRegionAvail();
  ImGui::SetNextWindowPos(screen->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  bool open = true;
  // The area was measured before this call, since inside the modal the available region is the
  // modal's own. The callback runs within the call, so the outcome is set when it returns.
  zem_gui::modal("new_project_wizard", open, [&] { new_project_body(area, form, outcome); });
  // Comes last, so a dismissed dialog closes the wizard whatever the buttons reported in the same
  // frame.
  if (!open) outcome = WizardClose{};
  return outcome;
}

void show_new_project_wizard(EditorContext& ctx) {
  ShellState& shell = ctx.state<ShellState>();
  // The popup is open exactly while the form exists; without one there is nothing to draw.
  if (!shell.new_project_state) return;
  NewProjectOutcome outcome = new_project_wizard(ctx.gui(), *shell.new_project_state);
  if (std::holds_alternative<WizardChooseParent>(outcome)) {
    ctx.state<AppRequests>().emplace_back(ChooseWizardParentFolder{});
  } else if (auto* create = std::get_if<WizardCreate>(&outcome)) {
    // Queues the request and leaves the form set, so the wizard stays open after Create Project
    // until something else clears it. The moves are fine because the outcome is local to this
    // frame.
    ctx.state<AppRequests>().emplace_back(CreateProject{std::move(create->folder), std::move(create->request)});
  } else if (std::holds_alternative<WizardClose>(outcome)) {
    // The reset destroys the form, so it must wait until the wizard, which works on a reference to
    // it, has returned.
    shell.new_project_state.reset();
  }
}

}  // namespace zem_editor
