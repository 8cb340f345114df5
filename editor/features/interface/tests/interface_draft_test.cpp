// The interface draft on a real project: loading, the text history, the
// guarded save, removal, and the guards that keep unsaved edits when another
// interface opens or is created, its file is renamed or deleted, or the
// window closes.
#include "zem_editor_interface/interface_draft.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zem_core/console.hpp"
#include "zem_editor_interface/feature.hpp"
#include "zem_editor_interface/interface_canvas.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// Checks drafts against files put into the fixture's project, with kMenu as the text they start
// from. Draft loads a draft and calls its functions directly; DraftInEditor derives from it and
// goes through an EditorContext that is lent an InterfaceState; DraftAmongDocuments adds a second
// document and a centre panel beside them. The edit helper replaces the draft's source text and
// then parses it again, so the document follows the text. Elements are named by paths that count
// children from zero: here root.0 is the panel, root.0.0 the label, root.0.1 the Play button and
// root.0.2 the Quit button.
constexpr std::string_view kMenu =
    "<interface>\n"
    "  <panel id=\"top\">\n"
    "    <label id=\"title\" text=\"Menu\" />\n"
    "    <button id=\"play\" text=\"Play\" />\n"
    "    <button id=\"quit\" text=\"Quit\" />\n"
    "  </panel>\n"
    "</interface>\n";

class Draft : public testing::ProjectFixture {
protected:
  // The file is written before the project opens, so it is already in place when a test loads it.
  Draft() {
    put("interfaces/menu.xui", kMenu);
    open();
  }
  InterfaceDraft load(const std::string& path = "interfaces/menu.xui") {
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is recorded
    // with its reason and an empty draft goes back to the test.
    auto draft = load_interface_draft(state_, path);
    EXPECT_TRUE(draft) << (draft ? "" : draft.error().to_string());
    return draft ? std::move(*draft) : InterfaceDraft{};
  }
  // One edit as the source view makes it: the text replaced, then recorded.
  static void edit(InterfaceDraft& draft, std::string text) {
    // The exchange hands back the old text, which is what the undo step must hold. The new text
    // came in by value, so passing draft.source itself works too.
    std::string previous = std::exchange(draft.source, std::move(text));
    record_undo(draft, std::move(previous));
    reparse_interface_draft(draft);
  }
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  // Starts from kMenu each time and not from the draft's present text, so successive edits replace
  // one another and do not add up. The first match is replaced and case counts: "Quit" finds the
  // button's text, not its id "quit". The searched text must occur in kMenu, else replace throws.
  std::string edited(std::string_view from, std::string_view to) const {
    std::string text(kMenu);
    text.replace(text.find(from), from.size(), to);
    return text;
  }
};

TEST_F(Draft, LoadsValidAndBrokenFilesAndFailsOnMissingOnes) {
  const InterfaceDraft draft = load();
  EXPECT_EQ(draft.source, kMenu);
  EXPECT_EQ(draft.saved_source, kMenu);
  ASSERT_TRUE(draft.document);
  // The first child of the root is the panel, which holds the label and the two buttons.
  EXPECT_EQ(draft.document->children.at(0).children.size(), 3u);
  EXPECT_FALSE(draft.error);
  EXPECT_FALSE(interface_draft_dirty(draft));

  // Markup that does not parse still opens, to be repaired as text.
  put("interfaces/broken.xui", "<interface><panel></interface>");
  const InterfaceDraft broken = load("interfaces/broken.xui");
  // The draft exists without a document here, so code that reads one has to test for it first.
  EXPECT_FALSE(broken.document);
  ASSERT_TRUE(broken.error);
  EXPECT_NE(broken.error->find("line 1"), std::string::npos) << *broken.error;
  put("interfaces/other_root.xui", "<panel />");
  // This markup is well formed, so the error comes from the rule about the root element and not
  // from the parser.
  EXPECT_EQ(load("interfaces/other_root.xui").error, "the root element must be <interface>");

  EXPECT_FALSE(load_interface_draft(state_, "interfaces/none.xui"));
  // The path is the one that loads in the fixture; what differs is a state without an open
  // project.
  EXPECT_EQ(load_interface_draft(new_editor_state(), "interfaces/menu.xui").error().to_string(),
            "open a project first");
}

TEST_F(Draft, AnUnclosedTagKeepsTheLastDocumentUntilFixed) {
  InterfaceDraft draft = load();
  // The preview classes and the selection are set so that the reparse can show which of the two it
  // keeps.
  draft.preview_classes["root.0"] = {"down"};
  draft.selected = "root.0.1";
  // A copy, since the edit works on the draft in place.
  const zem_xui::Element before = *draft.document;
  // Only the last character of the closing tag goes, as happens halfway through typing it.
  edit(draft, edited("</panel>", "</panel"));
  ASSERT_TRUE(draft.error);
  EXPECT_EQ(*draft.document, before);
  EXPECT_TRUE(draft.preview_classes.empty());
  EXPECT_EQ(draft.selected, "root.0.1");  // a reparse keeps the selection
  // The text is built from kMenu again, so the closing tag is whole and the label's new text shows
  // that the document was really replaced.
  edit(draft, edited("text=\"Menu\"", "text=\"Main\""));
  EXPECT_FALSE(draft.error);
  EXPECT_EQ(*find_element_by_path(*draft.document, "root.0.0")->attribute("text"), "Main");
}

TEST_F(Draft, SeventyEditsKeepSixtyFourStepsAndUndoRedoWalkThem) {
  InterfaceDraft draft = load();
  // texts[0] is the loaded text and texts[i] the text after edit i, so an index tells how many
  // edits a text has seen.
  std::vector<std::string> texts{draft.source};
  for (int i = 1; i <= 70; ++i) {
    texts.push_back(edited("text=\"Menu\"", fmt::format("text=\"Menu {}\"", i)));
    edit(draft, texts.back());
  }
  // Seventy edits record texts[0] to texts[69]. With room for 64, the six oldest fall out and
  // texts[6] is the earliest text that can still be reached.
  EXPECT_EQ(draft.undo_stack.size(), kInterfaceUndoLimit);
  // An edit that leaves the text as it is records nothing.
  edit(draft, draft.source);
  EXPECT_EQ(draft.undo_stack.size(), kInterfaceUndoLimit);

  draft.selected = "root.0";
  // The steps lead from texts[70] back to texts[6], one text for each undo.
  for (int i = 0; i < 64; ++i) interface_undo_redo(draft, false);
  EXPECT_EQ(draft.source, texts[6]);  // as it was after the sixth edit
  // Undo drops the selection, unlike a plain reparse: its path may mean another element in the
  // older text.
  EXPECT_FALSE(draft.selected);
  interface_undo_redo(draft, false);  // nothing left
  EXPECT_EQ(draft.source, texts[6]);
  EXPECT_EQ(draft.redo_stack.size(), 64u);
  interface_undo_redo(draft, true);
  EXPECT_EQ(draft.source, texts[7]);
  // Looks at the document as well as the text, as a redo has to parse what it brings back.
  EXPECT_EQ(*find_element_by_path(*draft.document, "root.0.0")->attribute("text"), "Menu 7");
  // A new edit after an undo drops the redo steps.
  edit(draft, edited("Quit", "Leave"));
  EXPECT_TRUE(draft.redo_stack.empty());
}

TEST_F(Draft, RevertIsAnUndoableStep) {
  InterfaceDraft draft = load();
  const std::string changed = edited("Quit", "Leave");
  edit(draft, changed);
  draft.selected = "root.0.2";
  // Revert puts the saved text back and records the discarded one, which is why a single undo
  // below recovers the edit.
  revert_interface_draft(draft);
  EXPECT_EQ(draft.source, kMenu);
  EXPECT_FALSE(draft.selected);
  EXPECT_FALSE(interface_draft_dirty(draft));
  interface_undo_redo(draft, false);
  EXPECT_EQ(draft.source, changed);

  // With 64 steps already, Revert pushes the oldest out.
  for (int i = 0; i < 70; ++i) edit(draft, edited("Quit", fmt::format("Q{}", i)));
  // Before the loop the history held kMenu and the draft showed the "Leave" text. Seventy edits
  // make 71 steps, of which the last 64 stay, so the front is the Q5 text; the revert then adds
  // Q69 and leaves Q6 in front.
  const std::string oldest = draft.undo_stack.front();
  revert_interface_draft(draft);
  EXPECT_EQ(draft.undo_stack.size(), kInterfaceUndoLimit);
  EXPECT_NE(draft.undo_stack.front(), oldest);
}

TEST_F(Draft, RemovalTable) {
  struct Case {
    // Without a value nothing is selected.
    std::optional<std::string> selected;
    bool live_preview;
    bool removes;
  };
  // The root cannot go, root.3 and root.0.3 lie past the last child, and an index of -1 or an
  // empty one names nothing. An index written +1 is read as 1 and does remove. A live preview
  // blocks a removal that would otherwise work.
  const Case cases[] = {
      {"root", false, false},      {"root.3", false, false},   {"root.0.3", false, false},
      {"root.0.-1", false, false}, {"root.0.", false, false},  {std::nullopt, false, false},
      {"root.0.1", true, false},   {"root.0.+1", false, true}, {"root.0.1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected.value_or("(none)"));
    // The removals are not saved, so each case loads the same three children again.
    InterfaceDraft draft = load();
    draft.selected = c.selected;
    draft.live_preview = c.live_preview;
    remove_selected_interface_element(draft);
    // Looked up after the removal, so that it shows the children as they are now.
    const auto& kids = find_element_by_path(*draft.document, "root.0")->children;
    EXPECT_EQ(kids.size(), c.removes ? 2u : 3u);
    EXPECT_EQ(draft.undo_stack.size(), c.removes ? 1u : 0u);
    if (!c.removes) continue;
    // Kept, the path root.0.1 would now name the Quit button, and a second removal would take that
    // too.
    EXPECT_FALSE(draft.selected);
    EXPECT_EQ(*kids[1].attribute("id"), "quit");
    // The source must lose the element along with the document, since the source is what gets
    // saved.
    EXPECT_EQ(draft.source.find("play"), std::string::npos);
  }
  // Nothing while the text has an error.
  InterfaceDraft broken = load();
  // The last good document still has a root.0.1, so it is the error in the text that stops the
  // removal and not a missing element.
  broken.selected = "root.0.1";
  edit(broken, "<interface>");
  remove_selected_interface_element(broken);
  EXPECT_EQ(find_element_by_path(*broken.document, "root.0")->children.size(), 3u);
}

TEST_F(Draft, SaveGuardsTheFileAndReportsWhatStoppedIt) {
  InterfaceDraft draft = load();
  const std::string mine = edited("Quit", "Leave");
  edit(draft, mine);

  // Changed by another program: refused, the file untouched.
  const std::string theirs = edited("Play", "Start");
  // The file now matches neither the text the draft was loaded from nor the draft's own text.
  put("interfaces/menu.xui", theirs);
  auto refused = save_interface_draft(draft, state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "interfaces/menu.xui changed on disk. Copy your edits before reopening it.");
  EXPECT_EQ(read("interfaces/menu.xui"), theirs);
  // A refused save leaves the draft dirty, so the guards for unsaved edits still hold.
  EXPECT_TRUE(interface_draft_dirty(draft));

  // The file already holding the draft's own text counts as unchanged.
  put("interfaces/menu.xui", mine);
  // The disk differs from the text that was loaded but equals the draft, so there is nothing of
  // another program to lose.
  ASSERT_TRUE(save_interface_draft(draft, state_));
  EXPECT_EQ(status(), "Saved interfaces/menu.xui");
  EXPECT_FALSE(interface_draft_dirty(draft));
  EXPECT_EQ(draft.undo_stack.size(), 1u);  // the history stays

  // An invalid text, or another root, is never written.
  for (const std::string_view bad : {"<interface><panel></interface>", "<panel />"}) {
    edit(draft, std::string(bad));
    EXPECT_FALSE(save_interface_draft(draft, state_));
    // The file still holds the text of the last good save after each refused one.
    EXPECT_EQ(read("interfaces/menu.xui"), mine);
  }
  // A deleted file cannot be saved to.
  fs::remove(project_ / "interfaces/menu.xui");
  // The text is valid again, so the missing file alone can stop this save, and the save must not
  // create it anew.
  edit(draft, std::string(kMenu));
  EXPECT_FALSE(save_interface_draft(draft, state_));
  EXPECT_FALSE(fs::exists(project_ / "interfaces/menu.xui"));
}

TEST_F(Draft, TextWithQuotesAndAmpersandsParsesBackUnchanged) {
  InterfaceDraft draft = load();
  const std::string typed = "Tom's \"best\" & <last> try";
  // Changes the document and not the text, the opposite way round from the edit helper.
  set_attribute(*find_element_by_path(*draft.document, "root.0.0"), "text", typed);
  // Writes the document out as source text, and the reparse then rebuilds the document from it.
  // The value compared below has therefore been through both escaping and parsing.
  write_back(draft);
  reparse_interface_draft(draft);
  ASSERT_FALSE(draft.error) << *draft.error;
  EXPECT_EQ(*find_element_by_path(*draft.document, "root.0.0")->attribute("text"), typed);
  // The write-back counts as one undo step, and the reparse adds none.
  EXPECT_EQ(draft.undo_stack.size(), 1u);
}

// ---- Through the feature's rows ----

// A context of the interface feature's rows alone, lent the fixture's record.
class DraftInEditor : public Draft {
protected:
  DraftInEditor() {
    interface_feature().install(registry);
    // The context works on this very record, so the tests can read and change the draft through
    // the member.
    ctx.lend_state(interface);
  }
  void open_menu() {
    open_interface_asset(ctx, "interfaces/menu.xui");
    // A failed ASSERT leaves this helper and not the test that called it.
    ASSERT_TRUE(interface.interface_draft);
  }
  // Bypasses the undo history and the parser: the text differs from the saved one while the undo
  // stack stays as it was. A newline at the end keeps the markup valid, so such a draft can be
  // saved.
  void make_dirty() { interface.interface_draft->source += "\n"; }

  // Members are built in this order and destroyed in reverse, so the registry and the record exist
  // before the context that uses them and outlive it.
  FeatureRegistry registry;
  InterfaceState interface;
  EditorContext ctx{registry, state_};
};

TEST_F(DraftInEditor, ANewDraftChecksTheOpenOneAgainWhenItReplacesIt) {
  open_menu();
  put("interfaces/new.xui", "<interface />");
  // Edits made after the New Interface dialog opened are not dropped.
  make_dirty();
  // The new file loads without trouble; the open draft's unsaved edits alone cause the refusal.
  EXPECT_FALSE(replace_interface_draft(ctx, load("interfaces/new.xui")));
  EXPECT_EQ(interface.interface_draft->path, "interfaces/menu.xui");
  EXPECT_EQ(status(), "Save or revert the current interface before creating another asset.");
  revert_interface_draft(*interface.interface_draft);
  EXPECT_TRUE(replace_interface_draft(ctx, load("interfaces/new.xui")));
  EXPECT_EQ(interface.interface_draft->path, "interfaces/new.xui");
}

TEST_F(DraftInEditor, TheAssetDialogsStepsKeepTheDraftWithItsFile) {
  open_menu();
  // New scenes and interfaces wait while the draft has unsaved edits.
  EXPECT_FALSE(refuse_new_asset_for_interface_draft(state_, interface));
  make_dirty();
  EXPECT_TRUE(refuse_new_asset_for_interface_draft(state_, interface));
  EXPECT_EQ(status(), "Save or revert the current interface before creating another asset.");
  put("interfaces/pause.xui", "<interface />");
  EXPECT_FALSE(open_created_interface(ctx, "interfaces/pause.xui"));
  EXPECT_EQ(interface.interface_draft->path, "interfaces/menu.xui");

  // Renaming the open file: refused while dirty, followed when clean.
  EXPECT_TRUE(interface_draft_blocks_rename(interface, "interfaces/menu.xui"));
  // Unsaved edits block the renaming of their own file, not of others.
  EXPECT_FALSE(interface_draft_blocks_rename(interface, "interfaces/pause.xui"));
  // Tells the draft about a rename and leaves the disk alone, which is why pause.xui can still be
  // opened further down.
  interface_file_renamed(interface, "interfaces/pause.xui", "interfaces/p2.xui");
  EXPECT_EQ(interface.interface_draft->path, "interfaces/menu.xui");
  revert_interface_draft(*interface.interface_draft);
  EXPECT_FALSE(interface_draft_blocks_rename(interface, "interfaces/menu.xui"));
  interface_file_renamed(interface, "interfaces/menu.xui", "interfaces/main.xui");
  EXPECT_EQ(interface.interface_draft->path, "interfaces/main.xui");
  // The one step comes from the revert above, since make_dirty records none.
  EXPECT_EQ(interface.interface_draft->undo_stack.size(), 1u);  // everything else stays

  // Deleting it drops the draft, unsaved edits included.
  make_dirty();
  // The draft has followed its file to main.xui, so deleting the old name does not concern it.
  interface_file_deleted(interface, "interfaces/menu.xui");
  EXPECT_TRUE(interface.interface_draft);
  interface_file_deleted(interface, "interfaces/main.xui");
  EXPECT_FALSE(interface.interface_draft);

  // A created interface opens as the draft; one that does not read is reported.
  EXPECT_TRUE(open_created_interface(ctx, "interfaces/pause.xui"));
  EXPECT_EQ(interface.interface_draft->path, "interfaces/pause.xui");
  EXPECT_FALSE(open_created_interface(ctx, "interfaces/none.xui"));
  // A file that cannot be read leaves the open draft in place.
  EXPECT_EQ(interface.interface_draft->path, "interfaces/pause.xui");
}

TEST_F(DraftInEditor, ClosingSavesADirtyDraftOrStaysOpen) {
  open_menu();
  EXPECT_TRUE(save_interface_draft_before_closing(state_, interface));  // clean: nothing written
  make_dirty();
  // Copied before the save, to compare with what reaches the disk.
  const std::string mine = interface.interface_draft->source;
  ASSERT_TRUE(save_interface_draft_before_closing(state_, interface));
  EXPECT_EQ(read("interfaces/menu.xui"), mine);

  make_dirty();
  // The file changes behind the dirty draft, so the guarded save refuses and closing has to wait.
  put("interfaces/menu.xui", "<interface />");
  EXPECT_FALSE(save_interface_draft_before_closing(state_, interface));
  EXPECT_EQ(status(), "Fix or revert the interface draft before closing.");
  EXPECT_EQ(read("interfaces/menu.xui"), "<interface />");
  // The status line tells the user what to do, while the reason for the failed save goes to the
  // console.
  const auto console = state_.app->world.resource<zem_core::Console>();
  ASSERT_FALSE(console->lines.empty());
  EXPECT_NE(console->lines.back().text.find("changed on disk"), std::string::npos);
}

// ---- Beside another feature's document ----

// Another feature's document (as the Preview is) and the central panel, as
// the draft finds them when it opens.
struct Neighbours {
  static constexpr std::string_view kTypeName = "zem_editor::Neighbours";
  bool document_open = false;
  int left = 0;  // how often the document was asked to leave
  bool centre_shown = false;
};

// Leaving closes the document, counts the call and returns true. The count lets a test tell one
// request from none or several.
constexpr DocumentSpec kNeighbourDocuments[] = {
    {.tab_title = "Other",
     .mark = "other_document",
     .is_open = [](const EditorContext& ctx) { return ctx.state<Neighbours>().document_open; },
     .leave =
         [](EditorContext& ctx) {
           Neighbours& n = ctx.state<Neighbours>();
           n.document_open = false;
           ++n.left;
           return true;
         }},
};
// The panel hands out a reference to its flag, so the code that brings the centre forward can set
// it and the test can read it back.
constexpr PanelSpec kNeighbourPanels[] = {
    {.title = "Centre",
     .mark = "centre_view",
     .slot = PanelSlot::Centre,
     .order = 50,
     .sizes = {0.0f, 140.0f, 0.0f},
     .visible = [](EditorContext& ctx) -> bool& { return ctx.state<Neighbours>().centre_shown; }},
};

class DraftAmongDocuments : public DraftInEditor {
protected:
  DraftAmongDocuments() {
    // Installed before the interface's rows, as the Preview's are.
    neighbours_registry.add(kNeighbourDocuments);
    // The order of installation is the order in the registry's documents: the neighbour is at the
    // front and the interface's at the back, as the test below expects.
    neighbours_registry.add(kNeighbourPanels);
    interface_feature().install(neighbours_registry);
    wide.lend_state(interface);
    // The neighbour's rows look their record up through the context, so it has to be lent as well.
    wide.lend_state(neighbours);
  }
  FeatureRegistry neighbours_registry;
  Neighbours neighbours;
  EditorContext wide{neighbours_registry, state_};
};

TEST_F(DraftAmongDocuments, OpeningTakesTheCentreFromTheOtherDocuments) {
  put("interfaces/hud.xui", "<interface />");
  struct Case {
    const char* what;
    std::string path;
    bool dirty_first;  // the open draft has unsaved edits
    bool takes_centre;
    std::string drafted;
  };
  // The cases build on one another: each begins with the draft that the one before it left open.
  const Case cases[] = {
      {"a first draft", "interfaces/menu.xui", false, true, "interfaces/menu.xui"},
      {"the same file again", "interfaces/menu.xui", false, true, "interfaces/menu.xui"},
      {"the same file again, dirty", "interfaces/menu.xui", true, true, "interfaces/menu.xui"},
      {"another file over a dirty draft", "interfaces/hud.xui", true, false, "interfaces/menu.xui"},
      {"another file over a clean draft", "interfaces/hud.xui", false, true, "interfaces/hud.xui"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (interface.interface_draft) {
      // Reverting first clears what an earlier case left unsaved, so dirty_first alone decides the
      // state.
      revert_interface_draft(*interface.interface_draft);
      if (c.dirty_first) make_dirty();
    }
    // Sets the neighbour back to open with its panel hidden and its count at zero, so that each
    // case measures one opening.
    neighbours = {.document_open = true, .left = 0, .centre_shown = false};
    open_interface_asset(wide, c.path);
    ASSERT_TRUE(interface.interface_draft);
    EXPECT_EQ(interface.interface_draft->path, c.drafted);
    EXPECT_EQ(neighbours.left, c.takes_centre ? 1 : 0);
    EXPECT_EQ(neighbours.centre_shown, c.takes_centre);
    const std::vector<const DocumentSpec*>& documents = wide.registry().documents();
    // A refused opening must leave the other document in front; a granted one brings the
    // interface's own forward.
    EXPECT_EQ(wide.front(), c.takes_centre ? documents.back() : documents.front());
    EXPECT_EQ(interface_draft_dirty(*interface.interface_draft), c.dirty_first) << "the draft itself never leaves";
  }
}

}  // namespace
}  // namespace zem_editor
