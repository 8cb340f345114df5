// The rows a feature adds to the editor: plain records of small data and
// function pointers that call the feature's own free functions. The shell
// draws its panels, documents, menus, header, popup windows and key loop by
// walking these rows; the scene view runs its tools and the Inspector its
// cards from them. A null function pointer means "nothing to do" unless its
// comment says otherwise. Rows live in constant tables for the program's
// whole run: the registry and the popup windows hold their addresses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

namespace zem_editor {

class EditorContext;
enum class AssetKind : std::uint8_t;
struct StartupOptions;
enum class Shortcut : std::uint8_t;

// ---- Panels and documents ----

// Where a panel sits in the main window's dock.
enum class PanelSlot : std::uint8_t { Left, Right, Bottom, Centre };

// A docked panel's size along its slot and the range a drag may give it,
// in logical pixels.
struct PanelSizes {
  float size = 0.0f, min = 0.0f, max = 0.0f;
};

struct PanelSpec {
  std::string_view title;  // the View menu's text
  std::string_view mark;   // the View menu entry's mark
  PanelSlot slot = PanelSlot::Left;
  int order = 0;  // the View menu's order, lowest first
  PanelSizes sizes;
  // Null: always available. An unavailable panel has no View menu entry.
  bool (*available)(const EditorContext&) = nullptr;
  // Where the panel's shown flag is kept when its feature keeps it; null:
  // the view record keeps it under the panel's mark.
  bool& (*visible)(EditorContext&) = nullptr;
  // Draws the panel's contents into the current window.
  void (*draw)(EditorContext&) = nullptr;
  // The title the View menu shows instead of `title`; null keeps it.
  std::string_view (*menu_title)(const EditorContext&) = nullptr;
  // Its name in the dock: in the bottom and centre slots the area it
  // takes (its dragged size is remembered under it), in a side slot the
  // mark of its tab.
  std::string_view dock{};
  // Sizes that follow the height `room` left in the central area when it
  // is taken; null: `sizes`.
  PanelSizes (*sizes_for)(const EditorContext&, float room) = nullptr;
  // A bottom panel sits in a card with this margin at its sides (10 above
  // and below); 0 draws it without a card.
  float card_inset = 0.0f;
  // A drag of this payload type hovering its tab brings it forward, so
  // that the dragged item can be dropped into it; empty: none.
  std::string_view opens_for_drag{};
  // An open document's own side panel draws in its place.
  bool gives_way_to_document = false;
  // A centre panel's own items after the tabs of its tab strip.
  void (*tab_strip_items)(EditorContext&) = nullptr;
  // Runs after a toggle showed (true) or hid it.
  void (*toggled)(EditorContext&, bool shown) = nullptr;
  // The default layout shows it.
  bool shown_by_default = false;
};
// A panel with an empty `title` has no View menu entry and is no view the
// last-view guard counts: it shows while its feature's own state says so.

// A slot of the dock that opens and closes as a whole (the left dock): its
// panels show only while it is open, and showing one of them opens it with
// that panel in front.
struct SlotSpec {
  PanelSlot slot = PanelSlot::Left;
  bool (*open)(const EditorContext&) = nullptr;  // never null
  // Opens the slot with the panel in front; never null.
  void (*bring_forward)(EditorContext&, const PanelSpec& panel) = nullptr;
};

// A document the centre of the main window can show instead of the 3D view.
struct DocumentSpec {
  std::string_view tab_title;
  std::string_view mark;
  bool (*is_open)(const EditorContext&) = nullptr;  // never null
  // Brings it to the centre; null when only its feature's own opener can.
  void (*open)(EditorContext&) = nullptr;
  // A document of project files: shows the file at `path` (a project path)
  // and says true when it takes such a file; otherwise it lets go of the
  // file it showed and says false. Null: it shows no project files.
  bool (*open_path)(EditorContext&, std::string_view path) = nullptr;
  // True while the document takes the keys (its canvas or field is
  // focused), whether or not it is in front; null: it takes them while it
  // is open.
  bool (*has_focus)(const EditorContext&) = nullptr;
  void (*draw)(EditorContext&) = nullptr;
  void (*left)(EditorContext&) = nullptr;   // replaces the left dock's panel
  void (*right)(EditorContext&) = nullptr;  // replaces the Inspector
  bool hides_bottom_panels = false;
  // While the game runs and it is open, it draws in place of the game's own
  // interface, which the application then leaves out of the picture.
  bool covers_game_interface = false;
  bool (*leave)(EditorContext&) = nullptr;  // false keeps it in front
  void (*save)(EditorContext&) = nullptr;
  void (*undo)(EditorContext&) = nullptr;
  void (*redo)(EditorContext&) = nullptr;
  // While true, the header's Save and, where it has them, Undo and Redo go
  // to this document instead of the scene, as its keys do when it has them;
  // a click takes the keys' focus away, so the keys' test cannot serve.
  // Null: the header's buttons leave it alone.
  bool (*takes_header)(const EditorContext&) = nullptr;
  // Whether its undo (`redo` false) or redo has a step to take; the
  // header greys the button otherwise. Null: always.
  bool (*can_step)(const EditorContext&, bool redo) = nullptr;
  void (*remove)(EditorContext&) = nullptr;
  void (*duplicate)(EditorContext&) = nullptr;
  bool (*ready_to_close)(EditorContext&) = nullptr;  // false keeps the window open
};

// ---- Menus, header, commands ----

// One entry of a menu the shell draws. A path of more than two parts
// ("New/Object/Cube") puts the entry in a submenu, which sits where its
// lowest-ordered entry would; a submenu whose shown entries are all
// disabled is itself disabled.
struct MenuEntry {
  std::string_view path{};  // "Project/Circuit Manager…": menu, then entry text
  std::string_view mark{};
  std::string_view tooltip{};                       // empty: none; shown also while disabled
  int order = 0;                                    // within its menu, lowest first
  bool (*shown)(const EditorContext&) = nullptr;    // null: always
  bool (*enabled)(const EditorContext&) = nullptr;  // null: always
  void (*run)(EditorContext&) = nullptr;            // never null
  bool separated = false;                           // a separator above it
};

// Entries made at run time (recent projects, one per Circuit with
// settings): draws them into the open menu named `menu`, at `order` among
// its entries. A `menu` of two parts ("Project/View") is a submenu.
struct MenuSource {
  std::string_view menu;
  int order = 0;
  void (*draw)(EditorContext&) = nullptr;
  bool separated = false;  // a separator above what it draws
};

// Where a header item sits: in the header's row after the shell's own items
// on the left; centred over the header's row; in the header's toolbar,
// laid out from the right edge; or in the status bar's group, laid out
// from its right edge, where the shell's key hint stands between the items
// ordered below kStatusHintOrder and the others.
enum class HeaderSlot : std::uint8_t { Left, Centre, Right, StatusBar };
inline constexpr int kStatusHintOrder = 100;

// A control of the header or the status bar. The shell marks the rectangle
// it draws in under `mark`.
struct HeaderItem {
  std::string_view mark;
  HeaderSlot slot = HeaderSlot::Left;
  int order = 0;                                  // lowest first, from where its slot starts
  bool (*shown)(const EditorContext&) = nullptr;  // null: always
  void (*draw)(EditorContext&) = nullptr;
};

// A key command of the main window: the editor action whose binding runs
// it; `when` null means whenever the keys reach the window. The keys reach
// it while no text field and no running game has the keyboard, unless it
// runs `always`. Its press is read only while `when` holds, so a key it
// does not want stays for the rest of the window.
struct CommandSpec {
  Shortcut key{};
  std::string_view mark;
  bool (*when)(const EditorContext&) = nullptr;
  void (*run)(EditorContext&) = nullptr;
  bool always = false;
  // Runs each frame the keys reach it and `when` holds, reading no press
  // (it reads the held keys itself, as the camera's flight does).
  bool every_frame = false;
  // A mode the Release key (its `key`) leaves, sharing the one press that
  // frees a running game's keyboard: a flag here rather than a row kind of
  // its own, so the key loop names no mode. `when` tells whether the mode
  // holds the key; the press is read for it before the editing keys while
  // no text field and no document has the focus. `run` leaves the mode
  // after the other rows ran, unless a document took the keys; it is run
  // for every such row, so it must change nothing while its mode is off.
  bool releases = false;
};

// ---- Inspector ----

// A card of the Inspector's body, which shows the selected object: the
// body draws the cards that apply, lowest order first, then the Add
// component button.
struct CardSpec {
  int order = 0;  // drawn lowest first; no two cards share one
  std::string_view header;
  std::string_view mark;  // the mark of the card's header
  // Whether it shows for the selection; null: always.
  bool (*applies)(const EditorContext&) = nullptr;
  void (*draw)(EditorContext&) = nullptr;
  // When it applies it ends the body: no card after it is drawn, nor the
  // Add component button.
  bool exclusive = false;
};

// An entry of the Add component menu, which adds its component to the
// selection; the menu draws a separator between two groups.
struct ComponentSpec {
  std::string_view label;
  std::string_view mark;
  std::string_view group;
  bool (*has)(const EditorContext&) = nullptr;  // the selection has it: the entry is disabled
  void (*add)(EditorContext&) = nullptr;
  int order = 0;  // within the menu, lowest first
};

// Components found at run time (those of the project's Circuits), drawn
// after the menu's rows.
struct ComponentSource {
  std::string_view group;
  void (*draw_entries)(EditorContext&) = nullptr;
};

// ---- Popups ----

// A popup window's sizes in logical pixels.
struct PopupSizes {
  double width = 0.0, height = 0.0, min_width = 0.0, min_height = 0.0;
};

// A popup window (dialog, wizard, manager). It is open exactly while
// `is_open` says so; its window's close button calls `close`.
struct PopupSpec {
  std::string_view title;  // the window system's title
  std::string_view mark;   // unique among the popups
  PopupSizes sizes;
  // A dialog box over a dimmed backdrop; otherwise the window fill.
  bool boxed = false;
  bool (*is_open)(const EditorContext&) = nullptr;
  void (*draw)(EditorContext&) = nullptr;
  void (*close)(EditorContext&) = nullptr;
  // Opens it when it needs nothing given; null when only its feature's own
  // opener can.
  void (*open)(EditorContext&) = nullptr;
  // True while it takes every key of the main window (a wizard, a key
  // binding being captured), so that no command runs; null: never.
  bool (*takes_keys)(const EditorContext&) = nullptr;
};

// ---- Scene view ----

// What a scene tool did with the pointer this frame.
enum class Took : std::uint8_t { Pass, Stop };

// A tool of the Scene View. The view hands it the frame through the view
// record (`ctx.view().scene`).
struct SceneToolSpec {
  int priority = 0;  // asked highest first
  std::string_view mark;
  // Whether it applies this frame; null: always.
  bool (*active)(const EditorContext&) = nullptr;
  // Asked while active and no tool before it stopped: Stop keeps the
  // pointer this frame from the later tools, the camera and the selection.
  Took (*pointer)(EditorContext&) = nullptr;
  // Drawn over the picture while active, after the view's own drawings.
  void (*overlay)(EditorContext&) = nullptr;
  // Drawn every frame the view shows, active or not: the bar tells the
  // tool's state itself.
  void (*floating_bar)(EditorContext&) = nullptr;
  // While active: the primary drag is the tool's, not the camera's orbit.
  bool draws = false;
  // While active: a click on the picture selects nothing.
  bool holds_clicks = false;
  // While active: `overlay` draws the whole view in place of the scene.
  bool covers_view = false;
  // While active: the widgets it draws over the view take presses from it.
  bool widgets_over = false;
  // The viewport toolbar's toggle of the tool: shown while `offered`,
  // switching the tool with `toggle`; null: none.
  bool (*offered)(const EditorContext&) = nullptr;
  void (*toggle)(EditorContext&) = nullptr;
};

// ---- Assets ----

// How the Assets panel makes a new file of a kind: an entry of its New
// menu ("New script…") and a "+" on the kind's group header ("New script").
struct AssetCreation {
  std::string_view name;         // "script", "scene", ...
  std::string_view menu_mark;    // the New menu's entry
  std::string_view button_mark;  // the group header's "+"
  void (*run)(EditorContext&) = nullptr;
};

// What the editor does with one kind of project file; null entries leave
// the Assets panel's own handling (the Preview, for a click). Where several
// rows of a kind have an entry, the first one's counts.
struct AssetKindSpec {
  AssetKind kind{};
  void (*open)(EditorContext&, std::string_view path) = nullptr;
  // A file of the kind let go over the Scene View, dragged from the Assets
  // panel or from outside the window: placed at the ground point `at`.
  void (*drop_in_view)(EditorContext&, std::string_view path, glm::vec3 at) = nullptr;
  void (*row_menu)(EditorContext&, std::string_view path) = nullptr;
  // None while `run` is null. The New menu lists the kinds in the rows'
  // order.
  AssetCreation creates{};
};

// ---- Frame and project ----

enum class FramePhase : std::uint8_t {
  // Between frames: takes what background work finished; true when there
  // is something new to draw.
  Background,
  // As the main window's frame begins, before its panels.
  BeforePanels,
  // After the docked panels, before the notices and the popups: what
  // covers the whole window (the start page).
  OverPanels,
  // After the panels drew.
  AfterPanels,
};

struct FrameHook {
  FramePhase phase = FramePhase::BeforePanels;
  // The result counts in the Background phase only.
  bool (*run)(EditorContext&) = nullptr;
};

// A feature's own record: how to make it fresh in a store of records
// (FeatureStates::install). The type name says which record it makes.
class FeatureStates;
struct StateSpec {
  std::string_view type;
  void (*make)(FeatureStates&) = nullptr;
};

struct ProjectHooks {
  bool (*may_leave)(EditorContext&) = nullptr;  // false keeps the project
  void (*left)(EditorContext&) = nullptr;
  void (*startup)(EditorContext&, const StartupOptions&) = nullptr;
  bool (*ready_to_close)(EditorContext&) = nullptr;  // false keeps the window open
  void (*file_renamed)(EditorContext&, std::string_view from, std::string_view to) = nullptr;
  void (*file_deleted)(EditorContext&, std::string_view path) = nullptr;
  void (*selection_changed)(EditorContext&) = nullptr;
  // The projects opened lately, most recent first, which the application
  // updates when it opens a project; the first hook with a list gives it.
  std::vector<std::filesystem::path>* (*recent_projects)(EditorContext&) = nullptr;
};

}  // namespace zem_editor
