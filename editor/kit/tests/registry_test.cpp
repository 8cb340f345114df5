// The feature registry's install order and the context's states, rows and
// file fan-out, over small fixture features.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {
namespace {

// The fixture features share this one record, so seen shows the order in which their hooks ran
// relative to each other. The flags stand in for open popups and documents, and keep_front makes
// the first document refuse to leave.
struct Notes {
  static constexpr std::string_view kTypeName = "test::Notes";
  std::vector<std::string> seen;
  bool open = false;
  bool keep_front = false;
  bool front_open = false;
  bool second_open = false;
};

// Never installed anywhere, so asking for it must panic, and the message must contain this type
// name.
struct Missing {
  static constexpr std::string_view kTypeName = "test::Missing";
};

Notes& notes(EditorContext& ctx) { return ctx.state<Notes>(); }

// The hooks are lambdas without captures and keep nothing themselves. Whatever they note goes into
// the record they reach through the context.
constexpr ProjectHooks kFirstHooks{
    .file_renamed =
        [](EditorContext& ctx, std::string_view from, std::string_view to) {
          notes(ctx).seen.push_back("first " + std::string(from) + ">" + std::string(to));
        },
    .file_deleted = [](EditorContext& ctx,
                       std::string_view path) { notes(ctx).seen.push_back("first -" + std::string(path)); },
};
// file_deleted stays empty here, so telling the features of a deletion has to skip a row that
// lacks the entry.
constexpr ProjectHooks kSecondHooks{
    .file_renamed = [](EditorContext& ctx, std::string_view from,
                       std::string_view) { notes(ctx).seen.push_back("second " + std::string(from)); },
};

// The first row has both a closer and an opener. The second reports itself open at all times, has
// no closer and names no opener, which covers the refusing paths.
constexpr PopupSpec kPopups[] = {
    {"Zem",
     "first",
     {},
     false,
     [](const EditorContext& ctx) { return ctx.state<Notes>().open; },
     [](EditorContext&) {},
     [](EditorContext& ctx) { notes(ctx).open = false; },
     [](EditorContext& ctx) { notes(ctx).open = true; }},
    // Opened only by its feature's own opener.
    {"Zem", "second", {}, false, [](const EditorContext&) { return true; }, [](EditorContext&) {}, nullptr},
};

// The first document may refuse to leave, the second has no leave entry at all. Opening another
// document over the second one therefore leaves its flag set.
constexpr DocumentSpec kDocuments[] = {
    {.tab_title = "Front",
     .mark = "front",
     .is_open = [](const EditorContext& ctx) { return ctx.state<Notes>().front_open; },
     .open = [](EditorContext& ctx) { notes(ctx).front_open = true; },
     .leave =
         [](EditorContext& ctx) {
           // A refusal has to come before any change, because the document stays in front and must
           // still be open.
           if (notes(ctx).keep_front) return false;
           notes(ctx).front_open = false;
           return true;
         }},
    {.tab_title = "Second",
     .mark = "second",
     .is_open = [](const EditorContext& ctx) { return ctx.state<Notes>().second_open; },
     .open = [](EditorContext& ctx) { notes(ctx).second_open = true; }},
};

// Shares order 5 with "b" below but is added by the first feature, so the tie shows whether the
// adding order is kept.
constexpr MenuEntry kLate[] = {
    {.path = "P/late", .mark = "late", .tooltip = "", .order = 5, .run = [](EditorContext&) {}}};
constexpr MenuEntry kEarly[] = {{.path = "P/a", .mark = "a", .tooltip = "", .order = 1, .run = [](EditorContext&) {}},
                                {.path = "P/b", .mark = "b", .tooltip = "", .order = 5, .run = [](EditorContext&) {}}};

// Both install functions add exactly one row of project hooks. The install test relies on that
// when it compares the number of hook rows with the number of installed features.
void install_first(FeatureRegistry& r) {
  r.add(kFirstHooks);
  r.add(kPopups);
  r.add(kDocuments);
  r.add(kLate);
}
void install_second(FeatureRegistry& r) {
  r.add(kSecondHooks);
  r.add(kEarly);
}

constexpr std::string_view kNeedsFirst[] = {"first"};
// The first requirement is met in the test, so the error has to name the second one and not just
// the start of the list.
constexpr std::string_view kNeedsMissing[] = {"first", "missing"};

TEST(FeatureRegistry, InstallsInListOrderAndRefusesAMissingOrRepeatedFeature) {
  struct Case {
    std::vector<EditorFeature> list;
    std::string error;  // empty: installs
    std::vector<std::string_view> installed;
  };
  // Installing stops at the first feature refused and keeps those before it. That is why "first"
  // stays installed in the last two cases, while nothing is installed when "second" comes first in
  // the list.
  const Case cases[] = {
      {{{"first", {}, install_first}, {"second", kNeedsFirst, install_second}}, "", {"first", "second"}},
      // Required but listed after.
      {{{"second", kNeedsFirst, install_second}, {"first", {}, install_first}},
       "the editor feature \"second\" requires \"first\", which is not installed before it",
       {}},
      {{{"first", {}, install_first}, {"second", kNeedsMissing, install_second}},
       "the editor feature \"second\" requires \"missing\", which is not installed before it",
       {"first"}},
      {{{"first", {}, install_first}, {"first", {}, install_first}},
       "the editor feature \"first\" is listed twice",
       {"first"}},
  };
  for (const Case& c : cases) {
    FeatureRegistry registry;
    const zem::Result<void> installed = registry.install(c.list);
    EXPECT_EQ(installed ? std::string() : installed.error().to_string(), c.error);
    EXPECT_EQ(registry.features(), c.installed);
    // The refused feature added none of its rows.
    EXPECT_EQ(registry.project_hooks().size(), c.installed.size());
  }
}

TEST(FeatureRegistry, OrderedRowsSortByOrderAndKeepTheAddingOrderAmongEquals) {
  FeatureRegistry registry;
  constexpr EditorFeature list[] = {{"first", {}, install_first}, {"second", kNeedsFirst, install_second}};
  ASSERT_TRUE(registry.install(list));
  std::vector<std::string_view> marks;
  for (const MenuEntry* e : registry.menu_entries()) marks.push_back(e->mark);
  // The rows were added with orders 5 (late), 1 (a) and 5 (b). Sorting puts "a" in front, and the
  // tie at 5 keeps "late" before "b".
  EXPECT_EQ(marks, (std::vector<std::string_view>{"a", "late", "b"}));
  // The lookup returns the address of the original row, so the registry refers to the arrays it
  // was given. They have to outlive it.
  EXPECT_EQ(registry.find_popup("second"), &kPopups[1]);
  EXPECT_EQ(registry.find_popup("third"), nullptr);
}

// Where several rows of a kind have an entry, the first one that has it
// counts, whichever feature added it and whatever rows come between.
void open_nothing(EditorContext&, std::string_view) {}
void open_too(EditorContext&, std::string_view) {}
// A row for sprites without an opener, added first. A lookup that stopped at the first row of the
// kind would end here with nothing to open.
constexpr AssetKindSpec kMenuOnly[] = {{.kind = AssetKind::Sprites, .row_menu = open_nothing}};
constexpr AssetKindSpec kOpeners[] = {
    {.kind = AssetKind::Sounds, .open = open_too},
    {.kind = AssetKind::Sprites, .open = open_nothing},
    {.kind = AssetKind::Sprites, .open = open_too},
};

TEST(FeatureRegistry, TheFirstAssetKindRowWithTheEntryCounts) {
  FeatureRegistry registry;
  registry.add(kMenuOnly);
  registry.add(kOpeners);
  const auto opens = [](const AssetKindSpec& r) { return r.open != nullptr; };
  // The sprite rows are tried in adding order: kMenuOnly[0] has no opener, kOpeners[1] has one and
  // is taken, and kOpeners[2] is not reached.
  EXPECT_EQ(registry.find_asset_kind(AssetKind::Sprites, opens), &kOpeners[1]);
  EXPECT_EQ(registry.find_asset_kind(AssetKind::Sounds, opens), &kOpeners[0]);
  EXPECT_EQ(registry.find_asset_kind(AssetKind::Sprites, [](const AssetKindSpec& r) { return r.row_menu != nullptr; }),
            &kMenuOnly[0]);
  EXPECT_EQ(registry.find_asset_kind(AssetKind::Models, opens), nullptr);
}

// The context is constructed before the constructor body fills the registry, so it has to read the
// rows through the registry and not copy them at the start. The registry must also be declared
// first, since the context is initialized from it. Notes is installed by hand because neither
// feature adds a state row for it.
class Context : public ::testing::Test {
protected:
  Context() {
    constexpr EditorFeature list[] = {{"first", {}, install_first}, {"second", kNeedsFirst, install_second}};
    // An ASSERT returns from the function on failure, which a constructor does not allow, so this
    // is an EXPECT.
    EXPECT_TRUE(registry_.install(list));
    ctx_.install_state(Notes{});
  }
  FeatureRegistry registry_;
  EditorContext ctx_{registry_};
};

TEST_F(Context, AStateNeverInstalledIsAPanicNamingItsType) {
  try {
    ctx_.state<Missing>();
    // Reached only when the line above did not throw.
    FAIL() << "no panic";
  } catch (const zem::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("test::Missing"), std::string::npos) << p.what();
  }
  // The fixture's context was made from a registry alone, so it has neither a document nor a GUI
  // to return.
  EXPECT_THROW(ctx_.doc(), zem::Panic) << "no document named yet";
  EXPECT_THROW(ctx_.gui(), zem::Panic) << "no GUI named yet";
  // Installing again replaces the record; lending one uses the caller's.
  ctx_.install_state(Notes{{"fresh"}});
  EXPECT_EQ(notes(ctx_).seen, std::vector<std::string>{"fresh"});
  // A lent record is used in place, not copied, so it has to live as long as anything reads it
  // through the context.
  Notes mine;
  ctx_.lend_state(mine);
  notes(ctx_).open = true;
  EXPECT_TRUE(mine.open);
}

// Every context has a view record and figures of its own from the start; a
// caller that keeps them across frames lends its own instead.
TEST_F(Context, TheViewRecordAndTheFiguresAreThereFromTheStartAndCanBeLent) {
  // An empty rectangle has its minimum at or beyond its maximum, so the comparison is negated
  // rather than checked against fixed numbers.
  EXPECT_FALSE(ctx_.view().view_rect.Min.x < ctx_.view().view_rect.Max.x) << "the empty rectangle";
  EXPECT_FALSE(ctx_.view().game_keyboard);
  EXPECT_FALSE(ctx_.figures().shadow_stats);
  ctx_.view().game_keyboard = true;
  ctx_.figures().fps = 30.0f;
  EXPECT_TRUE(ctx_.view().game_keyboard) << "the context keeps its record between calls";

  ViewRecord kept;
  Figures measured;
  ctx_.lend_state(kept);
  ctx_.lend_state(measured);
  // The flag was set to true on the context's own record above, so false can only come from the
  // freshly made one that was lent.
  EXPECT_FALSE(ctx_.view().game_keyboard) << "the lent record replaces the context's own";
  ctx_.view().view_pixel_size = {640, 360};
  ctx_.figures().gpu_name = "llvmpipe";
  // Reads the caller's own objects, which shows that writes through the context land in them.
  EXPECT_EQ(kept.view_pixel_size, (std::array<std::uint32_t, 2>{640, 360}));
  EXPECT_EQ(measured.gpu_name, "llvmpipe");

  // Takes the size written above, 640 by 360, back to zero by zero.
  reset_view(kept);
  EXPECT_EQ(kept.view_pixel_size, (std::array<std::uint32_t, 2>{0, 0}));
}

// A store made from the registry holds one fresh record for each state
// row; every context that borrows it reaches the same records, and two
// stores never share one.
struct Counter {
  static constexpr std::string_view kTypeName = "test::Counter";
  // A start value other than zero tells a freshly made record from one that was merely zeroed, and
  // from the 9 written later.
  int count = 7;
};

TEST(FeatureStatesStore, MakesEachFeaturesRecordAndLendsItToEveryContext) {
  // Each row carries a function that puts a new record into the store it is handed. Making a store
  // runs them, so the rows must be in the registry before the store is constructed.
  static constexpr StateSpec kStates[] = {
      {"test::Counter", [](FeatureStates& store) { store.install(Counter{}); }},
      {"test::Notes", [](FeatureStates& store) { store.install(Notes{{"made"}}); }},
  };
  FeatureRegistry registry;
  registry.add(kStates);
  FeatureStates store(registry);
  ASSERT_TRUE(store.has<Counter>());
  EXPECT_FALSE(store.has<Missing>());
  EXPECT_EQ(store.get<Notes>().seen, std::vector<std::string>{"made"});

  EditorContext first(registry), second(registry);
  first.lend_states(store);
  second.lend_states(store);
  first.state<Counter>().count = 9;
  EXPECT_EQ(second.state<Counter>().count, 9) << "both contexts reach the store's record";
  EXPECT_FALSE(second.has_state<Missing>());

  // The same rows run again for this store, so its count is 7 although the first store's count is
  // already 9.
  FeatureStates other(registry);
  EXPECT_EQ(other.get<Counter>().count, 7) << "a second store starts fresh";
  // The contexts keep reaching the records they were lent, so a move may not relocate them. Equal
  // addresses show that the first context is still valid after the move.
  FeatureStates moved = std::move(store);
  EXPECT_EQ(&moved.get<Counter>(), &first.state<Counter>()) << "moving the store keeps its records where they are";
  try {
    other.get<Missing>();
    FAIL() << "no panic";
  } catch (const zem::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("test::Missing"), std::string::npos) << p.what();
  }
}

// A rename reaches both features in install order. The deletion adds a single entry because the
// second feature has no hook for it.
TEST_F(Context, FileChangesReachEveryFeatureInOrder) {
  ctx_.file_renamed("a.x", "b.x");
  ctx_.file_deleted("c.x");
  EXPECT_EQ(notes(ctx_).seen, (std::vector<std::string>{"first a.x>b.x", "second a.x", "first -c.x"}));
}

TEST_F(Context, PopupsOpenThroughTheirRowsAndThoseWithoutAnOpenerRefuse) {
  // The second popup is listed before anything is opened, because its row reports it open whatever
  // the record says.
  EXPECT_EQ(ctx_.open_popups(), std::vector<const PopupSpec*>{&kPopups[1]});
  EXPECT_TRUE(ctx_.open(kPopups[0]));
  // The list follows row order, not opening order: the popup opened just now comes first.
  EXPECT_EQ(ctx_.open_popups(), (std::vector<const PopupSpec*>{&kPopups[0], &kPopups[1]}));
  ctx_.close(kPopups[0]);
  EXPECT_FALSE(ctx_.is_open(kPopups[0]));
  EXPECT_FALSE(ctx_.open(kPopups[1]));
  ctx_.close(kPopups[1]);  // no close button: nothing happens
}

TEST_F(Context, OpeningADocumentLeavesTheOneInFrontUnlessItStays) {
  EXPECT_EQ(ctx_.front(), nullptr) << "the 3D view";
  ASSERT_TRUE(ctx_.open(kDocuments[1]));
  EXPECT_EQ(ctx_.front(), &kDocuments[1]);
  // The second document has no leave entry, so it stays open underneath. Both are open now and the
  // earlier row wins the front.
  ASSERT_TRUE(ctx_.open(kDocuments[0]));
  EXPECT_EQ(ctx_.front(), &kDocuments[0]) << "the first open one in row order";
  notes(ctx_).keep_front = true;
  // Cleared by hand so that the check below can tell whether the refused open still set the flag.
  notes(ctx_).second_open = false;
  EXPECT_FALSE(ctx_.open(kDocuments[1])) << "the front one refused to leave";
  EXPECT_FALSE(notes(ctx_).second_open);
  // Closing asks the document to leave too, so the same refusal holds here.
  EXPECT_FALSE(ctx_.close(kDocuments[0]));
  notes(ctx_).keep_front = false;
  EXPECT_TRUE(ctx_.close(kDocuments[0]));
  EXPECT_EQ(ctx_.front(), nullptr);
}

// Documents of project files over a document of another kind: "Layer"
// shows ".layer" files over "Files", which shows every file.
struct Shown {
  static constexpr std::string_view kTypeName = "test::Shown";
  std::string layer, files;  // empty: closed
  bool plain_open = true;
  // Counting the calls shows a document that is left twice, which the cleared strings alone would
  // hide.
  int layer_leaves = 0, files_leaves = 0;
};
Shown& shown_of(EditorContext& ctx) { return ctx.state<Shown>(); }

// The first two rows take a path and so count as documents of files. Plain has no open_path, so it
// is neither asked about a path nor left together with the others.
constexpr DocumentSpec kFileDocuments[] = {
    {.tab_title = "Layer",
     .mark = "layer",
     .is_open = [](const EditorContext& ctx) { return !ctx.state<Shown>().layer.empty(); },
     .open_path =
         [](EditorContext& ctx, std::string_view path) {
           const bool takes = path.ends_with(".layer");
           // Refusing a path also drops the file shown before. Otherwise the layer would stay open
           // and keep the front over the new file.
           shown_of(ctx).layer = takes ? std::string(path) : std::string();
           return takes;
         },
     .leave =
         [](EditorContext& ctx) {
           ++shown_of(ctx).layer_leaves;
           shown_of(ctx).layer.clear();
           return true;
         }},
    {.tab_title = "Files",
     .mark = "files",
     .is_open = [](const EditorContext& ctx) { return !ctx.state<Shown>().files.empty(); },
     .open_path =
         [](EditorContext& ctx, std::string_view path) {
           shown_of(ctx).files = path;
           return true;
         },
     .leave =
         [](EditorContext& ctx) {
           ++shown_of(ctx).files_leaves;
           shown_of(ctx).files.clear();
           return true;
         }},
    {.tab_title = "Plain",
     .mark = "plain",
     .is_open = [](const EditorContext& ctx) { return ctx.state<Shown>().plain_open; },
     .leave =
         [](EditorContext& ctx) {
           shown_of(ctx).plain_open = false;
           return true;
         }},
};

TEST(FileDocuments, EveryOneIsAskedAndLeavingOneLeavesTheOthers) {
  // Taking a span lets the last part of the test install only the first row of the same array.
  const auto install = [](std::span<const DocumentSpec> rows) {
    FeatureRegistry registry;
    registry.add(rows);
    return registry;
  };
  const FeatureRegistry registry = install(kFileDocuments);
  EditorContext ctx(registry);
  // The reference is to the context's own record, so the test reads directly what the rows'
  // functions write.
  Shown& shown = ctx.install_state(Shown{});

  EXPECT_TRUE(ctx.open_path("a.layer"));
  EXPECT_EQ(shown.layer, "a.layer");
  EXPECT_EQ(shown.files, "a.layer") << "shown under the layer";
  EXPECT_EQ(ctx.front(), &kFileDocuments[0]);

  EXPECT_TRUE(ctx.open_path("b.txt"));
  EXPECT_EQ(shown.layer, "") << "let go of its file";
  EXPECT_EQ(shown.files, "b.txt");
  EXPECT_EQ(ctx.front(), &kFileDocuments[1]);

  // Leaving either file document leaves the other, not the plain one;
  // a plain document leaves alone.
  for (const DocumentSpec* leaving : {&kFileDocuments[0], &kFileDocuments[1]}) {
    SCOPED_TRACE(leaving->mark);
    // Both counts start each round at zero, so the checks below see this round's calls alone.
    shown.layer_leaves = shown.files_leaves = 0;
    ASSERT_TRUE(ctx.open_path("c.layer"));
    EXPECT_TRUE(ctx.close(*leaving));
    EXPECT_TRUE(shown.layer.empty() && shown.files.empty());
    // Leaving one document leaves the other in turn, but that must not come back to the first:
    // exactly one call each, whichever was closed.
    EXPECT_EQ(shown.layer_leaves, 1);
    EXPECT_EQ(shown.files_leaves, 1);
    EXPECT_TRUE(shown.plain_open);
  }
  ASSERT_TRUE(ctx.open_path("d.txt"));
  EXPECT_TRUE(ctx.close(kFileDocuments[2]));
  EXPECT_EQ(shown.files, "d.txt");

  // With none that takes every file, a file of no document is refused.
  const FeatureRegistry layer_only = install(std::span(kFileDocuments, 1));
  EditorContext alone(layer_only);
  alone.install_state(Shown{});
  // The layer row is asked and declines, and no other row is there to take the file, so the whole
  // call reports false.
  EXPECT_FALSE(alone.open_path("e.txt"));
  EXPECT_TRUE(alone.open_path("e.layer"));
}

// A dock of fixture panels: two in a side slot that opens as a whole, one
// at the bottom that is sometimes unavailable, one without a title.
struct Dock {
  static constexpr std::string_view kTypeName = "test::Dock";
  // By default the side slot is open with both its panels shown, and the bottom panel is available
  // but hidden. The cases below state only how they differ from this.
  bool side_open = true;
  bool a = true, b = true, bottom = false, untitled = true;
  bool bottom_available = true;
  std::string front;  // the side panel brought forward
  std::vector<std::string> toggled;
};
Dock& dock(EditorContext& ctx) { return ctx.state<Dock>(); }
// Visible flags are handed out as writable references through a mutable context, while
// availability and the slot's open state are asked through a const one, so both overloads are
// needed.
const Dock& dock(const EditorContext& ctx) { return ctx.state<Dock>(); }
void note_toggle(EditorContext& ctx, bool shown) { dock(ctx).toggled.push_back(shown ? "shown" : "hidden"); }

// B and the untitled panel have no toggled entry, so a toggle has to work without one. The
// untitled panel's flag is on throughout, to show that it does not count towards the one view that
// must stay.
constexpr PanelSpec kDockPanels[] = {
    {.title = "A",
     .mark = "a",
     .slot = PanelSlot::Left,
     .order = 1,
     .sizes = {},
     .visible = [](EditorContext& ctx) -> bool& { return dock(ctx).a; },
     .toggled = note_toggle},
    {.title = "B",
     .mark = "b",
     .slot = PanelSlot::Left,
     .order = 2,
     .sizes = {},
     .visible = [](EditorContext& ctx) -> bool& { return dock(ctx).b; }},
    {.title = "Bottom",
     .mark = "bottom",
     .slot = PanelSlot::Bottom,
     .order = 3,
     .sizes = {},
     .available = [](const EditorContext& ctx) { return dock(ctx).bottom_available; },
     .visible = [](EditorContext& ctx) -> bool& { return dock(ctx).bottom; },
     .toggled = note_toggle},
    {.title = "",
     .mark = "untitled",
     .slot = PanelSlot::Bottom,
     .order = 4,
     .sizes = {},
     .visible = [](EditorContext& ctx) -> bool& { return dock(ctx).untitled; }},
};
// Only the left slot can be closed as a whole. The bottom one has no row, and its panels count as
// views without one.
constexpr SlotSpec kDockSlots[] = {
    {PanelSlot::Left, [](const EditorContext& ctx) { return dock(ctx).side_open; },
     [](EditorContext& ctx, const PanelSpec& panel) {
       dock(ctx).side_open = true;
       dock(ctx).front = std::string(panel.mark);
     }},
};

// A view counts when its panel has a title, is available, has its flag set and sits in a slot that
// is open. Hiding the last such view is refused with a status and changes nothing else.
TEST(PanelToggles, KeepOneViewOpenAndOpenAClosedSlotOnThePanel) {
  struct Case {
    const char* what;
    Dock before;
    std::string_view panel;
    Dock after;
    bool refused;
  };
  const auto with = [](auto change) {
    Dock d;
    change(d);
    return d;
  };
  const Dock only_a = with([](Dock& d) { d.b = false; });
  const Case cases[] = {
      {"hide one of two", Dock{}, "a", with([](Dock& d) {
         d.a = false;
         d.toggled = {"hidden"};
       }),
       false},
      {"the last view stays; the untitled panel is no view", only_a, "a", only_a, true},
      {"a closed slot's panels are no views", with([](Dock& d) {
         // The flags of A and B are still true, but their slot is closed, so the bottom panel is
         // the only view left and may not be hidden.
         d.side_open = false;
         d.bottom = true;
       }),
       "bottom", with([](Dock& d) {
         d.side_open = false;
         d.bottom = true;
       }),
       true},
      {"a panel of the closed slot opens it in front, keeping its flag", with([](Dock& d) {
         d.side_open = false;
         d.bottom = true;
       }),
       "a", with([](Dock& d) {
         // The expected record keeps side_open at its default of true and toggled empty: the slot
         // opened, but A's flag was already set, so there is no change to tell.
         d.bottom = true;
         d.front = "a";
       }),
       false},
      {"showing a side panel brings it forward", only_a, "b", with([](Dock& d) { d.front = "b"; }), false},
      {"shown and hidden are told", Dock{}, "bottom", with([](Dock& d) {
         d.bottom = true;
         d.toggled = {"shown"};
       }),
       false},
      {"an unavailable panel does nothing", with([](Dock& d) { d.bottom_available = false; }), "bottom",
       with([](Dock& d) { d.bottom_available = false; }), false},
      {"nor counts as a view", with([](Dock& d) {
         // The bottom flag is true but the panel is unavailable, and B is hidden, so A is the last
         // view that counts.
         d.bottom_available = false;
         d.bottom = true;
         d.b = false;
       }),
       "a", with([](Dock& d) {
         d.bottom_available = false;
         d.bottom = true;
         d.b = false;
       }),
       true},
  };
  const auto fields = [](const Dock& d) {
    // Gathers the fields a toggle might change into one comparable value. bottom_available is left
    // out because it is an input that no row writes.
    return std::tuple(d.side_open, d.a, d.b, d.bottom, d.untitled, d.front, d.toggled);
  };
  FeatureRegistry registry;
  registry.add(kDockPanels);
  registry.add(kDockSlots);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new document for each case starts without a status, so a message found afterwards comes
    // from this toggle.
    EditorState doc = new_editor_state();
    EditorContext ctx(registry, doc);
    ctx.install_state(c.before);
    const PanelSpec* panel = registry.find_panel(c.panel);
    ASSERT_TRUE(panel);
    ctx.toggle(*panel);
    EXPECT_TRUE(fields(dock(ctx)) == fields(c.after));
    EXPECT_EQ(doc.status ? doc.status->text : "", c.refused ? "Keep at least one view open." : "");
  }
  EXPECT_EQ(registry.find_panel("none"), nullptr);
  EXPECT_EQ(registry.find_slot(PanelSlot::Left), &kDockSlots[0]);
  EXPECT_EQ(registry.find_slot(PanelSlot::Right), nullptr);
}

// Rows that name no flag of their own show as the view record says,
// starting from their row's default; a row's own flag is not the record's.
constexpr PanelSpec kRecordPanels[] = {
    {.title = "Shown", .mark = "shown", .slot = PanelSlot::Right, .order = 1, .sizes = {}, .shown_by_default = true},
    {.title = "Hidden", .mark = "hidden", .slot = PanelSlot::Bottom, .order = 2, .sizes = {}},
    {.title = "Own",
     .mark = "own",
     .slot = PanelSlot::Bottom,
     .order = 3,
     .sizes = {},
     .visible = [](EditorContext& ctx) -> bool& { return dock(ctx).bottom; },
     .shown_by_default = true},
};

TEST(PanelToggles, TheViewRecordKeepsPanelsWithoutAFlagOfTheirOwn) {
  using Record = std::map<std::string, bool, std::less<>>;
  struct Case {
    const char* what;
    // Maps a panel's mark to whether it shows. A mark with no entry takes the default of its row.
    Record before;
    bool own;  // the row with its own flag shows
    std::string_view panel;
    std::array<bool, 3> shown;  // shown, hidden, own, after the toggle
    bool refused;
  };
  // In the third case the entries swap both defaults: "hidden" shows, "shown" does not, and the
  // third panel's own flag is off. That leaves one view, so hiding it is refused. Going by the
  // defaults, the same toggle would have shown a second panel.
  const Case cases[] = {
      {"a panel shown by default hides", {}, true, "shown", {false, false, true}, false},
      {"a panel hidden by default shows", {}, false, "hidden", {true, true, false}, false},
      {"the record's entry counts, not the default",
       {{"hidden", true}, {"shown", false}},
       false,
       "hidden",
       {false, true, false},
       true},
      {"an entry of the record hides a panel shown by default",
       {{"shown", false}},
       true,
       "hidden",
       {false, true, true},
       false},
      {"the last view stays", {}, false, "shown", {true, false, false}, true},
      {"a row with its own flag ignores the record", {{"own", false}}, true, "own", {true, false, false}, false},
  };
  FeatureRegistry registry;
  registry.add(kRecordPanels);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditorState doc = new_editor_state();
    // Declared outside the inner block, because the record has to outlast the first context to be
    // lent to the later one.
    ViewRecord view;
    view.panels = c.before;
    Dock own;
    own.bottom = c.own;
    {
      EditorContext ctx(registry, doc);
      ctx.lend_state(view);
      ctx.install_state(own);
      ctx.toggle(*registry.find_panel(c.panel));
      // install_state gives the context a record of its own, so the result is copied out before
      // the context ends. The view record is lent and needs no copy.
      own = dock(ctx);
    }
    EXPECT_EQ(doc.status ? doc.status->text : "", c.refused ? "Keep at least one view open." : "");
    // A later context lent the same record sees the same panels.
    EditorContext later(registry, doc);
    later.lend_state(view);
    later.install_state(own);
    const std::array<bool, 3> shown{later.shown(kRecordPanels[0]), later.shown(kRecordPanels[1]),
                                    later.shown(kRecordPanels[2])};
    EXPECT_EQ(shown, c.shown);
    // Toggling a panel with its own flag may not write to the record, so an entry under its mark
    // keeps the value it was given.
    if (const auto it = c.before.find("own"); it != c.before.end()) {
      EXPECT_EQ(view.panels.at("own"), it->second);
    }
  }
}

// Pushed actions are only queued. Taking them hands over the whole queue and empties it, so a
// second take in a row gets none and no action is run twice.
TEST_F(Context, ActionsWaitForTheApplicationAndAreTakenOnce) {
  ctx_.push_action([](EditorApp&) {});
  ctx_.push_action([](EditorApp&) {});
  EXPECT_EQ(ctx_.take_actions().size(), 2u);
  EXPECT_TRUE(ctx_.take_actions().empty());
}

}  // namespace
}  // namespace zem_editor
