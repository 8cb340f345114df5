// The Hook Manager window against the registry's loopback server: the
// catalogue, a Hook's releases, an install with its receipt, removal, a Hook
// copied in by hand, and the sentences of failed calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "export_rows.hpp"
#include "zem_circuit_install/testing/packages.hpp"
#include "zem_editor_export/export.hpp"
#include "zem_editor_export/hook_manager.hpp"
#include "zem_editor_export/testing/export_lane.hpp"
#include "zem_http/testing/loopback_server.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace ci = zem_circuit_install;
using zem_http::testing::LoopbackServer;
using zem_http::testing::ScriptedResponse;

// Runs the Hook Manager's state and window body against scripted answers from a loopback HTTP
// server. publish() builds a package, hashes and signs it, and scripts the catalogue, the release
// list, the download answer and the file, so that an install passes through all four. Listing,
// releases and installs finish in the background, so until() repeats window() frames, each
// draining results before it draws, until the state shows what the test waits for. json_text gives
// keys and signatures as quoted JSON strings for the answer templates.
std::string json_text(std::string_view s) {
  zem_json::TextWriter w(false);
  w.string(s);
  return w.take();
}

// hook.toml of a Hook with an exporter, and the same manifest as the
// registry's JSON gives it.
std::string hook_toml(std::string_view zem) {
  return fmt::format(
      "schema = 1\nid = \"acme-steam\"\nname = \"Acme Steam\"\nicon = \"A\"\ngroup = \"desktop\"\naccess = \"open\"\n"
      "summary = \"Ships to Acme.\"\nversion = \"1.0.0\"\nzem = \"{}\"\n"
      "platforms = [\"linux\"]\narchitectures = [\"x86_64\"]\n\n[[permissions]]\nid = \"process.spawn\"\n"
      "reason = \"Runs the exporter.\"\n\n[export]\ncommand = \"bin/{{target}}/exporter\"\nprotocol = 1\n"
      "builds = [\"linux\"]\n",
      zem);
}
std::string hook_json(std::string_view zem) {
  // Doubled braces print as single ones, so zem is the one value filled in and the command keeps
  // its literal {target}. publish() passes the same zem here and to hook_toml, so the listed
  // manifest and the packaged one name the same engine requirement.
  return fmt::format(
      R"({{"schema": 1, "id": "acme-steam", "name": "Acme Steam", "icon": "A", "group": "desktop", "access": "open",
          "summary": "Ships to Acme.", "version": "1.0.0", "zem": "{}",
          "platforms": ["linux"], "architectures": ["x86_64"],
          "permissions": [{{"id": "process.spawn", "reason": "Runs the exporter."}}],
          "export": {{"command": "bin/{{target}}/exporter", "protocol": 1, "builds": ["linux"]}}}})",
      zem);
}

class HookManagerLane : public testing::ExportLane {
protected:
  void SetUp() override {
    // Set here because the address is known only once the server exists; the override then lasts
    // as long as the fixture.
    api_.emplace("ZEM_CIRCUIT_API", server_.url("/api/v1"));
    manager_ = hook_manager_state_new();
  }

  // The catalogue with one Hook and its release of this engine
  // requirement, signed by the listing's publisher, and its package.
  void publish(std::string_view zem = ">=0.1.0") {
    const fs::path src = dir_.path() / "src";
    ci::testing::write_file(src / "hook.toml", hook_toml(zem));
    ci::testing::write_file(src / "bin/linux-x86_64/exporter", "#!/bin/sh\necho hi\n");
    // These bytes are hashed, signed, measured and served unchanged. Packing again for the
    // download could give other bytes, which the hash and signature would no longer match.
    const std::string bytes = ci::testing::gnu_tar(src, {"hook.toml", "bin"}, dir_.path());
    const std::string sha = zem_circuit::sha256_hex(bytes);
    // The signed message binds the id, the version and the hash together, so a changed id or
    // version in the answers below needs a new signature as well.
    const std::string signature = key_.sign(ci::hook_signed_message("acme-steam", "1.0.0", sha));
    // The key is listed as k1, the same key_id the release names; that id ties the signature to
    // the publisher's public key.
    const std::string publisher =
        fmt::format(R"({{"id": "acme", "name": "Acme", "keys": [{{"key_id": "k1", "public_key": {}}}]}})",
                    json_text(key_.publisher_key().public_key));
    server_.on("/api/v1/hook", ScriptedResponse{.body = fmt::format(
                                                    R"({{"hooks": [{{"id": "acme-steam", "name": "Acme Steam",
          "description": "Ships to Acme.", "publisher": {}, "category": "game-platforms", "release_count": 1}}],
          "total": 1, "page": 1, "per_page": 50}})",
                                                    publisher)});
    server_.on("/api/v1/hook/acme-steam/versions",
               ScriptedResponse{.body = fmt::format(
                                    R"({{"releases": [{{"version": "1.0.0", "zem": "{}", "platforms": ["linux"],
          "published_at": 1765000000, "release": {{"manifest": {},
          "package": {{"file": "acme-steam-1.0.0.zemhook", "sha256": "{}", "size": {}, "signature": {},
                      "key_id": "k1"}}}}}}]}})",
                                    zem, hook_json(zem), sha, bytes.size(), json_text(signature))});
    // This answer carries the package's address and size, not the package; the bytes come from a
    // second request to /files/acme.tgz.
    server_.on("/api/v1/hook/acme-steam/versions/1.0.0/download",
               ScriptedResponse{.body = fmt::format(R"({{"url": "{}", "size": {}}})", server_.url("/files/acme.tgz"),
                                                    bytes.size())});
    server_.on("/files/acme.tgz", ScriptedResponse{.body = bytes});
  }

  std::function<void()> window() {
    // The window's body in the frame's own window, so that the text it
    // draws is logged (a window of its own ends the log when it ends).
    return [&] {
      // Drained before drawing, so a result that has arrived shows in the same frame.
      drain_hook_manager(manager_);
      hook_manager_body(gui_, state_, manager_);
    };
  }
  bool until(const std::function<bool()>& done) { return frames_until(window(), done, 60); }

  fs::path hooks() const { return settings() / "hook"; }

  // Members are destroyed in reverse order: the manager goes first, while the environment override
  // and the server are still there.
  LoopbackServer server_;
  std::optional<zem::testing::ScopedEnv> api_;
  ci::testing::Keypair key_{"k1"};
  HookManagerState manager_;
};

TEST_F(HookManagerLane, ListsInstallsWithAReceiptAndRemoves) {
  publish();
  open_hook_manager(manager_, state_);
  EXPECT_TRUE(manager_.open);
  ASSERT_TRUE(until([&] { return !manager_.listing; }));
  // listing also turns false after a failed call, so the catalogue is checked separately and the
  // error is printed when there is none.
  ASSERT_TRUE(manager_.catalogue) << manager_.listing_error.value_or("");
  frame(window());
  EXPECT_TRUE(drew("Acme Steam")) << drawn_;
  EXPECT_TRUE(drew("Ships to Acme.")) << drawn_;
  EXPECT_TRUE(drew("No Hooks installed yet.")) << drawn_;

  click("hook_versions_acme-steam", window());
  ASSERT_TRUE(until([&] { return manager_.releases.contains("acme-steam"); }));
  click("hook_install_acme-steam_1.0.0", window());
  // The install may already be over when click returns, so a message counts as a start just as a
  // running install does.
  ASSERT_TRUE(manager_.installing || manager_.message);
  ASSERT_TRUE(until([&] { return !manager_.installing; }));
  ASSERT_TRUE(manager_.message);
  EXPECT_FALSE(manager_.message_is_error) << *manager_.message;
  EXPECT_EQ(*manager_.message, "Installed acme-steam 1.0.0");
  auto receipt = ci::read_hook_receipt(hooks() / "acme-steam");
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->version, "1.0.0");
  // The receipt keeps the address of the registry's download call, not the /files address that
  // call answered with.
  EXPECT_EQ(receipt->source, server_.url("/api/v1/hook/acme-steam/versions/1.0.0/download"));
  ASSERT_EQ(manager_.installed.size(), 1u);
  EXPECT_TRUE(manager_.installed[0].receipt);
  // The Export window sees the Hook from its next opening.
  const auto card = registry_card_of("acme-steam");
  ASSERT_TRUE(card);
  ASSERT_TRUE(card->exporter);
  EXPECT_EQ(card->exporter->folder, hooks() / "acme-steam");
  frame(window());
  EXPECT_TRUE(drew("Acme Steam 1.0.0")) << drawn_;
  EXPECT_TRUE(drew("from the registry")) << drawn_;

  // The download reported its progress on the way.
  bool downloaded = false;
  // The package request counts wherever it stands among the server's requests.
  for (const auto& r : server_.requests()) downloaded |= r.target == "/files/acme.tgz";
  EXPECT_TRUE(downloaded);

  click("hook_remove_acme-steam", window());
  EXPECT_FALSE(fs::exists(hooks() / "acme-steam"));
  EXPECT_TRUE(manager_.installed.empty());
  EXPECT_EQ(manager_.message, "Removed Acme Steam");
  // Either no card at all or a card without an exporter counts as removed.
  EXPECT_FALSE(registry_card_of("acme-steam") && registry_card_of("acme-steam")->exporter);
}

TEST_F(HookManagerLane, AHookCopiedInByHandIsListedAndNeverRemoved) {
  // Written before the window opens, because opening reads the installed Hooks at once: the list
  // is checked below before a frame is drawn.
  write(hooks() / "by-hand" / "hook.toml", "schema = 1\nid = \"by-hand\"\nname = \"By Hand\"\nversion = \"0.3.0\"\n");
  publish();
  open_hook_manager(manager_, state_);
  ASSERT_EQ(manager_.installed.size(), 1u);
  EXPECT_FALSE(manager_.installed[0].receipt);
  frame(window());
  EXPECT_TRUE(drew("By Hand 0.3.0")) << drawn_;
  EXPECT_TRUE(drew("installed by hand in " + (hooks() / "by-hand").string())) << drawn_;
  EXPECT_FALSE(mark("hook_remove_by-hand"));
  // Called directly, past the absent button, to show that the function itself refuses a Hook
  // without a receipt and leaves its files alone.
  remove_installed_hook(manager_, "by-hand");
  EXPECT_TRUE(fs::exists(hooks() / "by-hand" / "hook.toml"));
  EXPECT_TRUE(manager_.message_is_error);
  ASSERT_EQ(manager_.installed.size(), 1u);
  // Lets the listing finish before the fixture and its server go away.
  ASSERT_TRUE(until([&] { return !manager_.listing; }));
}

TEST_F(HookManagerLane, FailedCallsShowTheSentenceOfTheirStatus) {
  struct Case {
    std::uint16_t status;
    std::string_view sentence;
  };
  // Status 0 stands for a call that got no HTTP answer; the other rows are statuses the server
  // sends.
  const Case cases[] = {
      {0, "Zem couldn't connect. Check your internet connection and try again."},
      {401, "Your Zem sign-in is missing or expired. Sign in and try again."},
      {404, "That Hook isn't available right now."},
      {500, "Something went wrong on Zem's side. Try again in a moment."},
  };
  std::string closed_url;
  {
    LoopbackServer gone;
    // The server ends with this block, so its address outlives it and no longer has this server
    // behind it.
    closed_url = gone.url("/api/v1");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(hook_manager_sentence(c.status), c.sentence);
    // Declared inside the loop, so the override ends with its case and the later cases reach the
    // fixture's server again.
    std::optional<zem::testing::ScopedEnv> unreachable;
    if (c.status == 0) {
      unreachable.emplace("ZEM_CIRCUIT_API", closed_url);
    } else {
      server_.on("/api/v1/hook", ScriptedResponse{.status = c.status,
                                                  .body = R"({"error": {"code": "x", "message": "not for users"}})"});
    }
    // A fresh state for each case, so that an error left by the case before cannot pass for this
    // one.
    manager_ = hook_manager_state_new();
    open_hook_manager(manager_, state_);
    ASSERT_TRUE(until([&] { return !manager_.listing; }));
    EXPECT_EQ(manager_.listing_error, c.sentence);
    frame(window());
    EXPECT_TRUE(drew(c.sentence)) << drawn_;
    EXPECT_FALSE(drew("not for users")) << "the service's own message is not shown";
  }

  // The install worker words its failure the same way.
  publish();
  // Replaces only the download answer that publish() scripted; the catalogue and the releases
  // still load, so the failure comes from the install itself.
  server_.on("/api/v1/hook/acme-steam/versions/1.0.0/download", ScriptedResponse{.status = 401});
  manager_ = hook_manager_state_new();
  open_hook_manager(manager_, state_);
  ASSERT_TRUE(until([&] { return manager_.catalogue.has_value(); }));
  start_hook_releases(manager_, "acme-steam");
  ASSERT_TRUE(until([&] { return manager_.releases.contains("acme-steam"); }));
  // Started by the function and not by a click, with the one Hook and the one release that
  // publish() lists.
  start_hook_install(manager_, manager_.catalogue->hooks.at(0), manager_.releases.at("acme-steam").at(0));
  ASSERT_TRUE(until([&] { return !manager_.installing; }));
  EXPECT_EQ(manager_.message, "Your Zem sign-in is missing or expired. Sign in and try again.");
  EXPECT_TRUE(manager_.message_is_error);
  EXPECT_FALSE(fs::exists(hooks() / "acme-steam"));
}

TEST_F(HookManagerLane, AReleaseForAnotherEngineShowsWhyAndCannotInstall) {
  // The requirement is the only change from the default publish(), so the refusal below comes from
  // the engine version alone.
  publish(">=9.0.0");
  open_hook_manager(manager_, state_);
  ASSERT_TRUE(until([&] { return manager_.catalogue.has_value(); }));
  frame(window());
  click("hook_versions_acme-steam", window());
  ASSERT_TRUE(until([&] { return manager_.releases.contains("acme-steam"); }));
  const auto refusal = hook_release_refusal(manager_.releases.at("acme-steam").at(0), manager_.project);
  ASSERT_TRUE(refusal);
  frame(window());
  // The window must draw the very sentence hook_release_refusal returns, so the text is not
  // repeated here.
  EXPECT_TRUE(drew(*refusal)) << drawn_;
  click("hook_install_acme-steam_1.0.0", window());
  EXPECT_FALSE(manager_.installing) << "the button is disabled";
  EXPECT_FALSE(fs::exists(hooks() / "acme-steam"));
}

TEST_F(HookManagerLane, OpeningNeedsAProjectAndTheTokenComesFromTheSettingsFolder) {
  EditorState empty = new_editor_state();
  HookManagerState closed = hook_manager_state_new();
  open_hook_manager(closed, empty);
  EXPECT_FALSE(closed.open);
  ASSERT_TRUE(empty.status);
  EXPECT_EQ(empty.status->text, "Open or create a project first (Project menu)");

  EXPECT_FALSE(load_orvo_token_for_hooks());
  const std::string token = "zot_" + std::string(40, 'q');
  // The file ends in a newline, but the loaded token does not: it is "zot_" and forty letters, 44
  // characters in all.
  write(settings() / "orvo_token", token + "\n");
  EXPECT_EQ(load_orvo_token_for_hooks(), token);
  // The catalogue call carries it.
  publish();
  open_hook_manager(manager_, state_);
  ASSERT_TRUE(until([&] { return !manager_.listing; }));
  ASSERT_FALSE(server_.requests().empty());
  // The listing is the one call this test makes, so the last request is the catalogue's.
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer " + token);
}

TEST_F(HookManagerLane, ThePopupDispatchDrawsItInItsOwnWindowAndInTheMainWindow) {
  publish();
  testing::ExportRecords records;
  // The popup row draws the manager kept in the records, so this test works on that one and not on
  // the fixture's manager_.
  HookManagerState& manager = records.exports().hook_manager;
  open_hook_manager(manager, state_);
  ASSERT_EQ(records.open_popup_marks(state_), std::vector<std::string_view>{"hook_manager"});
  auto dispatch = [&] { records.draw_popup(gui_, state_, "hook_manager"); };
  // In a popup window of its own the body fills the frame's window: the
  // workers' results are taken and the catalogue shows.
  records.figures().popup_windows = true;
  ASSERT_TRUE(frames_until(
      dispatch, [&] { return manager.catalogue.has_value(); }, 60));
  frame(dispatch);
  EXPECT_TRUE(drew("Acme Steam")) << drawn_;
  // Without popup windows a floating window of the kind's size holds it.
  records.figures().popup_windows = false;
  std::optional<ImVec2> floating;
  frame([&] {
    dispatch();
    // Looked up inside the frame. In an ImGui name the part before ### is the title shown and the
    // part from ### on gives the window its identity.
    if (const ImGuiWindow* w = ImGui::FindWindowByName("Hook Manager###hook_manager")) floating = w->Size;
  });
  ASSERT_TRUE(floating) << "no window of its own";
  EXPECT_EQ(floating->x, 800.0f);
  EXPECT_EQ(floating->y, 580.0f);
  // Closing goes through the popup's row, as the window's own button does, and must clear the open
  // state that open_popups reads.
  records.close_popup("hook_manager", state_);
  EXPECT_TRUE(records.open_popup_marks(state_).empty());
}

}  // namespace
}  // namespace zem_editor
