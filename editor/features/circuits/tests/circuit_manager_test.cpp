// The Circuit Manager against a registry on this computer (the registry
// client's loopback server with real signed packages), its list column and
// release choices in the headless GUI lane.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit/registry.hpp"
#include "zem_circuit_install/testing/packages.hpp"
#include "zem_editor_circuits/circuit_manager.hpp"
#include "zem_editor_circuits/circuit_settings.hpp"
#include "zem_editor_circuits/testing/circuit_fixture.hpp"
#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/headless.hpp"
#include "zem_http/client.hpp"
#include "zem_http/testing/loopback_server.hpp"
#include "zem_orvo/token.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::InspectorPanel;
using zem_circuit_install::testing::CircuitProject;
using zem_circuit_install::testing::read_file;
using zem_http::testing::LoopbackServer;
using zem_http::testing::RecordedRequest;
using zem_http::testing::ScriptedResponse;

// AccountService hands out this token and the catalogue handler of the sign-in test accepts it, so
// both sides must use the same constant. It is 44 characters long: the 4 of the prefix and 40
// times 'q'.
const std::string kManagerToken = "zot_" + std::string(40, 'q');

// Fills in the id and name and leaves the other fields at their defaults; a test that needs a
// latest release sets it afterwards.
zem_circuit::Circuit circuit_named(std::string id, std::string name) {
  zem_circuit::Circuit c;
  c.id = std::move(id);
  c.name = std::move(name);
  return c;
}
zem_circuit::ReleaseSummary summary(std::string version, std::string channel, bool yanked) {
  zem_circuit::ReleaseSummary r;
  r.version = std::move(version);
  r.channel = std::move(channel);
  r.yanked = yanked;
  return r;
}

// Puts the project's first public key into the publisher record. Doubled braces are fmt's escape
// for one literal brace, so the single "{}" is the place where the key goes.
std::string publisher_json(const CircuitProject& p) {
  return fmt::format(
      R"({{"id": "acme", "name": "Acme", "verified": true, "keys": [{{"key_id": "k1", "public_key": "{}"}}]}})",
      p.keys[0].public_key);
}

std::string page_json(const CircuitProject& p, std::string_view latest = "1.0.0") {
  return fmt::format(
      R"({{"circuits": [{{"id": "acme.tools", "name": "Tools", "description": "Handy tools.", "publisher": {},
          "release_count": 1, "latest": {{"version": "{}", "channel": "stable", "zem": ">=0.1.0",
          "platforms": ["linux"], "published_at": 1765000000}}}}], "total": 1, "page": 1, "per_page": 50}})",
      publisher_json(p), latest);
}

// A registry with one native Circuit, "acme.tools" 1.0.0, its release list
// and its package behind a download address.
struct Registry {
  CircuitProject project{ZEM_TEST_HOST_LIBRARY};
  LoopbackServer server;
  std::string bytes;
  zem_circuit::ReleaseManifest release;
  // Must stay below server: members are initialised in declaration order, and this initialiser
  // asks the server for its address. Destruction runs the other way, so this member goes before
  // the server does.
  zem::testing::ScopedEnv api{"ZEM_CIRCUIT_API", server.url("/api/v1")};

  Registry() {
    // Builds the package once and keeps both its bytes and its release manifest, so tests can
    // compare what was installed with what was served.
    auto [b, r] = project.package(zem_circuit_install::testing::circuit_toml("acme.tools", "1.0.0", true), true);
    bytes = std::move(b);
    release = std::move(r);
    server.on("/api/v1/circuits", ScriptedResponse{.body = page_json(project)});
    // The manifest is written as JSON on its own and spliced into the release list; the closing
    // "}]}" ends the entry, the array and the outer object.
    std::string release_json;
    zem_circuit::write_release_manifest_json(release, release_json);
    server.on("/api/v1/circuits/acme.tools/releases",
              ScriptedResponse{.body = R"({"releases": [{"version": "1.0.0", "channel": "stable", "zem": ">=0.1.0",
                "platforms": ["linux"], "published_at": 1765000000, "release": )" +
                                       release_json + "}]}"});
    // This answer is not the package but a small JSON object with the file's address and size, so
    // an install without a cached package asks twice: here, then for the file itself.
    server.on("/api/v1/circuits/acme.tools/releases/1.0.0/download",
              ScriptedResponse{.body = fmt::format(R"({{"url": "{}", "size": {}}})",
                                                   server.url("/files/acme.tools-1.0.0.tgz"), bytes.size())});
    serve_package(bytes);
  }
  // Separate from the constructor so that a test can call it again and serve other bytes under the
  // same address while the release manifest stays the same.
  void serve_package(const std::string& served) {
    server.on("/files/acme.tools-1.0.0.tgz", ScriptedResponse{.body = served});
  }
  // Counts from the server's whole record, so the number is a running total for the life of this
  // Registry, not the count since the last call.
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const RecordedRequest& r : server.requests())
      if (r.path() == path) ++n;
    return n;
  }
  // The address the lock entry is expected to hold: the registry's download endpoint, not the
  // package file it points to.
  std::string download_address() const { return server.url("/api/v1/circuits/acme.tools/releases/1.0.0/download"); }
  // The tests find the download cache under this folder and put the sign-in token file there.
  fs::path settings() const { return project.home / "config" / "zem"; }
};

// The manager's window in a headless context over an editor state on one
// project folder.
struct ManagerWindow {
  EditorState state = new_editor_state();
  CircuitManagerState manager = circuit_manager_state_new();
  InspectorPanel panel;

  explicit ManagerWindow(const fs::path& project) {
    state.project = zem_resource::Project{zem_resource::Resources(project), {}};
    panel.size = ImVec2(900.0f, 700.0f);
    // The callback captures this, so a ManagerWindow must stay where it was built; a copy or move
    // would leave the callback pointing at the old object. Each drawn frame also polls the
    // manager, which is how results of background work reach its state.
    panel.draw = [this] { poll_circuit_manager(panel.gui, state, manager); };
  }
  // The body runs before the members are destroyed, so state.account is still alive when the
  // sign-in is cancelled, also when a failed ASSERT ends the test early.
  ~ManagerWindow() { cancel_sign_in(state.account); }

  // Frames until `done` holds (at most 30 s of real time).
  bool until(const std::function<bool()>& done) {
    // A steady clock keeps the limit right if the system time changes. A frame is drawn before
    // done is asked, so the condition sees fresh state, and the 5 ms pause leaves time for the
    // worker and server threads.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      panel.frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    // Running out of time is reported as false, not as a test failure, so callers wrap the call in
    // ASSERT_TRUE.
    return false;
  }
  bool until_marked(std::string_view name) {
    return until([&] { return panel.rect(name).has_value(); });
  }
  // Opens the manager, picks the Circuit and installs its chosen release.
  void install_through_window() {
    open_circuit_manager(manager, state);
    // A failed ASSERT returns from this function alone, not from the test that called it. The card
    // appears once the catalogue request has been answered, hence the wait before the click.
    ASSERT_TRUE(until_marked("circuit_card_acme.tools"));
    panel.click("circuit_card_acme.tools");
    ASSERT_EQ(manager.selected, "acme.tools");
    ASSERT_TRUE(until_marked("inspector_circuit_version"));
    // Nothing has been picked by hand yet, so this value is the manager's own preselection, and it
    // is what the install button uses next.
    EXPECT_EQ(manager.chosen_versions.at("acme.tools"), "1.0.0") << "the newest release offered";
    panel.click("circuit_install");
    // A message ends an install that failed as well as one that worked, so callers still check
    // message_is_error.
    ASSERT_TRUE(until([&] { return manager.message.has_value(); }));
  }
};

TEST(CircuitManager, TheCatalogueListsAndAnInstallDownloadsVerifiesAndInstalls) {
  Registry registry;
  ManagerWindow window(registry.project.project.path());
  window.install_through_window();
  EXPECT_FALSE(window.manager.message_is_error) << *window.manager.message;
  EXPECT_EQ(*window.manager.message, "Installed acme.tools 1.0.0.");

  // The lock entry and the native receipt, as an install from the registry
  // leaves them.
  const fs::path project = registry.project.project.path();
  // Reads the lock back from disk instead of asking the window, so the check covers what the
  // install really wrote.
  auto lock = zem_circuit::read_circuits_lock(project);
  ASSERT_TRUE(lock) << lock.error().to_string();
  ASSERT_EQ(lock->circuit.size(), 1u);
  // Ties the entry to the served release: its digest comes from the release manifest and its
  // address is the download endpoint.
  EXPECT_EQ(lock->circuit[0], (zem_circuit::Locked{"acme.tools", "1.0.0", registry.release.package.sha256,
                                                   registry.download_address(), true}));
  EXPECT_TRUE(fs::exists(project / "circuits/acme.tools/.zem-native/receipt.json"));
  // The package kept beside the receipt must equal the served bytes exactly, and the line below
  // checks that no staging folder stays behind.
  EXPECT_EQ(read_file(project / "circuits/acme.tools/.zem-native/package.zemcircuit"), registry.bytes);
  EXPECT_FALSE(fs::exists(project / "circuits/.staging"));

  // The installed view lists it and offers no second install of the same
  // version.
  window.panel.click("circuit_view_1");
  EXPECT_TRUE(window.panel.rect("circuit_card_acme.tools"));
  EXPECT_TRUE(window.panel.rect("circuit_installed_version"));
  window.panel.click("circuit_install");
  // The click on the button starts nothing: no install is under way afterwards.
  EXPECT_FALSE(window.manager.install);
  // Nothing newer: the updates view is empty.
  window.panel.click("circuit_view_2");
  EXPECT_TRUE(window.panel.rect("circuit_empty"));
  EXPECT_FALSE(window.panel.rect("circuit_card_acme.tools"));
  // One request for the file in the whole test confirms that the second click on the button
  // downloaded nothing.
  EXPECT_EQ(registry.requests_to("/files/acme.tools-1.0.0.tgz"), 1u);
}

TEST(CircuitManager, TheDownloadCacheServesAPackageWhoseDigestMatches) {
  Registry registry;
  // The cache names a file by the package's digest, so the path can be worked out before anything
  // has been installed.
  const fs::path cached = registry.settings() / "circuit-cache" / (registry.release.package.sha256 + ".zemcircuit");
  struct Case {
    const char* what;
    std::optional<std::string> in_cache;  // written before the install; none: left as it is
    std::size_t downloads;                // downloads so far after the install
  };
  // The order matters: the cases share one registry and one cache, and downloads is a running
  // total. The first install fetches the file (1), the second finds it in the cache (still 1), the
  // third meets changed bytes and fetches again (2). The replacement has the same length as the
  // package, so its size does not give it away, only its digest.
  const Case cases[] = {
      {"first install: downloaded and kept", std::nullopt, 1},
      {"kept: no download", std::nullopt, 1},
      {"kept bytes changed: downloaded again", std::string(registry.bytes.size(), 'x'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
    // before the install starts.
    if (c.in_cache) std::ofstream(cached, std::ios::binary | std::ios::trunc) << *c.in_cache;
    // A new project folder for each case means nothing is installed there yet; what carries over
    // from case to case is the cache.
    zem::testing::TempDir folder("zem-cache-project");
    ManagerWindow window(folder.path());
    window.install_through_window();
    EXPECT_FALSE(window.manager.message_is_error) << *window.manager.message;
    EXPECT_EQ(registry.requests_to("/files/acme.tools-1.0.0.tgz"), c.downloads);
    // Holds after the third case too: the changed file has been replaced by the good package.
    EXPECT_EQ(read_file(cached), registry.bytes);
    auto lock = zem_circuit::read_circuits_lock(folder.path());
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->circuit.size(), 1u);
  }
}

// The install worker's own reports, read from the channel.
std::vector<CircuitEvent> install_events(ManagerWindow& window, const zem_circuit::Circuit& record,
                                         const zem_circuit::Release& release) {
  // Reads the channel directly and draws no frame meanwhile, because a frame would run
  // poll_circuit_manager on the same manager.
  std::vector<CircuitEvent> out;
  // EXPECT and not ASSERT, since a gtest ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(start_circuit_install(window.manager, record, release));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<CircuitEvent> event;
    // Waiting in slices of 100 ms lets the loop look at the deadline again when no event arrives.
    if (window.manager.events.recv_for(100ms, event) != zem::RecvStatus::Item) continue;
    out.push_back(*event);
    // InstallDone ends the list. After a timeout the list may lack it, so the caller checks the
    // last element's type.
    if (std::holds_alternative<InstallDone>(*event)) break;
  }
  return out;
}

TEST(CircuitManager, TheInstallWorkerReportsEachStepAndEveryFailureKeepsTheProject) {
  Registry registry;
  auto page = zem_circuit::read_circuit_page_slice(page_json(registry.project));
  ASSERT_TRUE(page);
  const zem_circuit::Circuit record = page->circuits[0];
  // The first braces are the release summary as the list would give it; the second part is the
  // signed package's own manifest, which holds the digest to check against.
  zem_circuit::Release release{{"1.0.0", "stable", ">=0.1.0", {"linux"}, 1765000000, false}, registry.release};

  std::string tampered = registry.bytes;
  // Flipping one bit in the middle keeps the size the same, so the package still matches the
  // announced size but no longer its digest.
  tampered[tampered.size() / 2] ^= 0x01;
  struct Case {
    const char* what;
    std::function<void()> script;
    // Three meanings: none expects success, an empty string expects an error checked by its
    // ending, and other text must equal the error in full.
    std::optional<std::string> error_start;  // none: installed
    std::vector<std::string> last_steps;
  };
  // The scripts build on each other, as the cases share one registry. The first swaps the package,
  // the second makes the download endpoint answer 401, and the third puts both back, so it must
  // stay last.
  const Case cases[] = {
      {"a package with another digest", [&] { registry.serve_package(tampered); }, "", {"Verifying acme.tools 1.0.0"}},
      {"a sign-in the registry refuses",
       [&] {
         registry.server.on(
             "/api/v1/circuits/acme.tools/releases/1.0.0/download",
             ScriptedResponse{.status = 401, .body = R"({"error": {"code": "unauthorized", "message": "no"}})"});
       },
       std::string(kCircuitSignInSentence),
       {}},
      {"installed",
       [&] {
         registry.server.on("/api/v1/circuits/acme.tools/releases/1.0.0/download",
                            ScriptedResponse{.body = fmt::format(R"({{"url": "{}", "size": {}}})",
                                                                 registry.server.url("/files/acme.tools-1.0.0.tgz"),
                                                                 registry.bytes.size())});
         registry.serve_package(registry.bytes);
       },
       std::nullopt,
       {"Verifying acme.tools 1.0.0", "Installing acme.tools 1.0.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.script();
    zem::testing::TempDir folder("zem-worker-project");
    ManagerWindow window(folder.path());
    // The install is started without open_circuit_manager, so the test sets the project folder
    // itself.
    window.manager.project = folder.path();
    const auto events = install_events(window, record, release);
    // Must hold before events.back() below, which is undefined on an empty vector.
    ASSERT_FALSE(events.empty());
    const auto* done = std::get_if<InstallDone>(&events.back());
    ASSERT_TRUE(done);
    std::vector<std::string> steps;
    for (const CircuitEvent& e : events) {
      if (const auto* step = std::get_if<InstallStep>(&e)) {
        // Download steps are checked on their own and kept out of the list, so the comparison
        // doesn't depend on how many of them arrive. They use the Circuit's name, "Tools", where
        // later steps use its id, and stay at or below 0.8 so that the bar has room for verifying
        // and installing.
        if (step->text.starts_with("Downloading")) {
          EXPECT_EQ(step->text, "Downloading Tools 1.0.0");
          EXPECT_LE(step->fraction, 0.8f);
        } else {
          steps.push_back(step->text);
        }
      }
    }
    // For the refused sign-in this list is empty: the install stops before it has a package to
    // verify.
    EXPECT_EQ(steps, c.last_steps);
    if (c.error_start) {
      ASSERT_TRUE(done->error);
      if (c.error_start->empty()) {
        EXPECT_TRUE(done->error->ends_with(". Nothing was changed.")) << *done->error;
      } else {
        EXPECT_EQ(*done->error, *c.error_start);
      }
      // After a failure neither the lock file nor the Circuit's folder may exist in the project,
      // which started out empty.
      EXPECT_FALSE(fs::exists(folder.path() / "circuits.lock"));
      EXPECT_FALSE(fs::exists(folder.path() / "circuits/acme.tools"));
    } else {
      // gtest evaluates the streamed text only when the expectation fails, which is when there is
      // an error to read.
      EXPECT_FALSE(done->error) << *done->error;
      EXPECT_TRUE(fs::exists(folder.path() / "circuits/acme.tools/circuit.toml"));
    }
  }
}

// A scripted account service that approves the first poll.
struct AccountService {
  LoopbackServer server;
  AccountService() {
    // The answer that starts a device sign-in. The interval of 0 asks for no pause between polls,
    // which keeps the test quick.
    server.on("/oauth/device/code",
              ScriptedResponse{
                  .body = R"({"device_code":"d1","user_code":"BDWP-HQPK","verification_uri":"https://zem.dev/device",)"
                          R"("expires_in":600,"interval":0})"});
    // Answers with the token straight away, never with a "pending" reply, so one poll completes
    // the sign-in.
    server.on("/oauth/token", ScriptedResponse{.body = R"({"access_token":")" + kManagerToken + R"("})"});
  }
};

TEST(CircuitManager, ARefusedSignInOffersSignInToZemWhichSignsInAndListsAgain) {
  Registry registry;
  // The catalogue needs a sign-in.
  registry.server.on("/api/v1/circuits", [&](const RecordedRequest& r) {
    // The answer depends on the request's header alone, so the same address refuses the first
    // listing and serves the one made after the sign-in, with no change of script in between.
    if (r.header("authorization") == "Bearer " + kManagerToken)
      return ScriptedResponse{.body = page_json(registry.project)};
    return ScriptedResponse{.status = 401,
                            .body = R"({"error": {"code": "unauthorized", "message": "Sign in first."}})"};
  });
  // Declared before the window so that it is destroyed after it: the window's destructor cancels
  // the sign-in while this server still exists.
  AccountService account;
  ManagerWindow window(registry.project.project.path());
  // Keeps the token inside the test project's own settings folder, where the checks below read it
  // back.
  window.state.account.token_file = zem_orvo::orvo_token_path(registry.settings());
  // The client is made through this callback, which points the sign-in at the scripted service
  // instead of a real one.
  window.state.account.make_client = [&] { return zem_orvo::orvo_client_new(account.server.url(), std::nullopt); };

  open_circuit_manager(window.manager, window.state);
  ASSERT_TRUE(window.until_marked("circuit_error"));
  EXPECT_EQ(window.manager.catalog.error, kCircuitSignInSentence);
  EXPECT_EQ(window.manager.catalog.status, 401);
  ASSERT_TRUE(window.panel.rect("circuit_sign_in"));

  window.panel.click("circuit_sign_in");
  EXPECT_TRUE(window.state.assistant_visible) << "the assistant panel shows the code";
  // The card can appear only once the token has been obtained and the catalogue asked for again,
  // so this one wait covers the whole chain.
  ASSERT_TRUE(window.until_marked("circuit_card_acme.tools"));
  const auto asked = account.server.requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].path(), "/oauth/device/code");
  // The client id is sent as a form field, so the expected text is encoded the same way.
  EXPECT_EQ(asked[0].body, "client_id=" + zem_http::url_encode(kCircuitSignInClient));
  EXPECT_EQ(zem_orvo::load_orvo_token(*window.state.account.token_file), kManagerToken);
  struct stat st {};
  ASSERT_EQ(::stat(window.state.account.token_file->c_str(), &st), 0);
  // The mask 07777 drops the file type bits and keeps the permissions; 0600 means that the owner
  // alone may read and write the token.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The list was asked for again with the new sign-in.
  const auto listed = registry.server.requests();
  // At least two: the refused listing and the one after the sign-in. The last request of all must
  // carry the new token.
  ASSERT_GE(registry.requests_to("/api/v1/circuits"), 2u);
  EXPECT_EQ(listed.back().header("authorization"), "Bearer " + kManagerToken);
}

// ---- The list column and the release choices ----

TEST(CircuitListColumn, WhatEachViewShowsByTheCatalogueStatus) {
  using Kind = CircuitCatalogStatus::Kind;
  const std::vector<zem_circuit::Circuit> one = {circuit_named("acme.one", "One")};
  // Plain text here: GCC 12 at -O3 wrongly warns that the strings of a
  // table of CircuitCatalogStatus values may be used uninitialised.
  struct Status {
    Kind kind;
    const char* error;
    std::uint16_t code;
  };
  struct Case {
    const char* what;
    // The views by number: 0 is the catalogue, 1 the installed Circuits, 2 the updates.
    std::uint8_t view;
    Status status;
    bool listed;
    bool spinner, error, sign_in;
    // None means that no empty-list text may show, as while the catalogue is still loading.
    std::optional<std::string> empty;
  };
  const Case cases[] = {
      {"loading, catalogue, nothing yet: the spinner only",
       0,
       {Kind::Loading, "", 0},
       false,
       true,
       false,
       false,
       std::nullopt},
      {"loading, installed, nothing: nothing at all",
       1,
       {Kind::Loading, "", 0},
       false,
       false,
       false,
       false,
       std::nullopt},
      {"loading, updates, nothing", 2, {Kind::Loading, "", 0}, false, false, false, false, std::nullopt},
      {"loaded, catalogue, empty", 0, {Kind::Loaded, "", 0}, false, false, false, false, "No Circuits match."},
      {"loaded, installed, empty",
       1,
       {Kind::Loaded, "", 0},
       false,
       false,
       false,
       false,
       "No Circuits installed in this project."},
      {"loaded, updates, empty", 2, {Kind::Loaded, "", 0}, false, false, false, false, "Everything is up to date."},
      {"a refused sign-in",
       0,
       {Kind::Failed, "Your Zem sign-in is missing or expired.", 401},
       false,
       false,
       true,
       true,
       "No Circuits match."},
      {"another failure: only its text",
       0,
       {Kind::Failed, "The Circuit API answered 500.", 500},
       false,
       false,
       true,
       false,
       "No Circuits match."},
      {"loading with installed Circuits: their cards",
       1,
       {Kind::Loading, "", 0},
       true,
       false,
       false,
       false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> selected;
    // Both branches name the span type because the conditional operator needs one common type; the
    // default span stands for an empty list.
    const std::span<const zem_circuit::Circuit> list =
        c.listed ? std::span<const zem_circuit::Circuit>(one) : std::span<const zem_circuit::Circuit>();
    const CircuitCatalogStatus status{c.status.kind, c.status.error, c.status.code};
    // The column is drawn directly with a made-up status, so no registry or worker is involved.
    // The null argument is the missing account client that the click below relies on.
    InspectorPanel panel([&] { circuit_list_column(c.view, status, selected, nullptr, list); });
    panel.frame();
    EXPECT_EQ(panel.rect("circuit_spinner").has_value(), c.spinner);
    EXPECT_EQ(panel.rect("circuit_error").has_value(), c.error);
    EXPECT_EQ(panel.rect("circuit_sign_in").has_value(), c.sign_in);
    EXPECT_EQ(panel.rect("circuit_empty").has_value(), c.empty.has_value());
    EXPECT_EQ(panel.rect("circuit_card_acme.one").has_value(), c.listed);
    if (c.sign_in) {
      // Without an account client the button does nothing.
      panel.click("circuit_sign_in");
    }
  }
}

TEST(CircuitListColumn, ACardClickSelectsItsCircuitAndTheSelectedCardIsOutlinedInTheAccent) {
  // Two cards are needed so that the selection can move from one to the other, which shows that a
  // click replaces the earlier choice.
  const std::vector<zem_circuit::Circuit> list = {circuit_named("acme.one", "One"), circuit_named("acme.two", "Two")};
  for (const bool light : {false, true}) {
    std::optional<std::string> selected;
    const CircuitCatalogStatus loaded{CircuitCatalogStatus::Kind::Loaded, "", 0};
    InspectorPanel panel([&] { circuit_list_column(0, loaded, selected, nullptr, list); });
    apply_theme(panel.gui, light);
    panel.click("circuit_card_acme.two");
    EXPECT_EQ(selected, "acme.two");
    // A card answers anywhere inside it, not only on its text.
    const ImRect one = *panel.rect("circuit_card_acme.one");
    // Four pixels in from the lower right corner, well away from the name at the card's start.
    panel.click_at(ImVec2(one.Max.x - 4.0f, one.Max.y - 4.0f));
    EXPECT_EQ(selected, "acme.one");
    // One more frame, so that the recorded drawing shows the selection made by the last click.
    panel.frame();
    bool accent = false;
    // Searches the vertices of the recorded draw lists for the accent colour of the current theme;
    // one match is enough.
    for (const auto& list_ : panel.gui.record())
      for (const auto& v : list_->VtxBuffer)
        if (v.col == to_gui(palette(light).accent)) accent = true;
    EXPECT_TRUE(accent) << "light " << light;
    // The theme is process-wide: the next tests start dark.
    apply_theme(panel.gui, false);
  }
}

TEST(CircuitReleaseChoices, EntriesReadVersionChannelAndWithdrawn) {
  using zem_circuit::ReleaseSummary;
  struct Case {
    ReleaseSummary release;
    std::string label;
  };
  const Case cases[] = {
      {summary("1.2.0", "stable", false), "1.2.0 \u00B7 stable"},
      {summary("1.1.0", "stable", true), "1.1.0 \u00B7 stable \u00B7 withdrawn"},
      {summary("2.0.0-beta.1", "beta", false), "2.0.0-beta.1 \u00B7 beta"},
  };
  std::vector<zem_circuit::Release> releases;
  for (const Case& c : cases) {
    EXPECT_EQ(circuit_release_label(c.release), c.label);
    // The same releases serve the checks after the loop, in the order of the table.
    releases.push_back(zem_circuit::Release{c.release, {}});
  }
  // The newest offered is stable and not withdrawn, whatever the order.
  ASSERT_TRUE(newest_offered_release(releases));
  // 2.0.0-beta.1 has the higher number but is a beta and 1.1.0 is withdrawn, which leaves 1.2.0.
  EXPECT_EQ(newest_offered_release(releases)->summary.version, "1.2.0");
  // Without the first entry, only the withdrawn release and the beta remain, so nothing is
  // offered.
  EXPECT_FALSE(newest_offered_release(std::span(releases).subspan(1)));

  std::map<std::string, std::string, std::less<>> chosen{{"acme.x", "1.2.0"}};
  InspectorPanel panel([&] {
    if (ImGui::BeginCombo("##versions", "versions")) {
      circuit_release_choices(releases, chosen, "acme.x");
      ImGui::EndCombo();
    }
    mark_last_item("versions");
  });
  panel.click("versions");
  panel.click("choice_1.1.0 \u00B7 stable \u00B7 withdrawn");
  // The pick replaces the earlier "1.2.0" under the same key. A withdrawn release is not offered
  // by default but can still be chosen by hand.
  EXPECT_EQ(chosen.at("acme.x"), "1.1.0");
}

TEST(CircuitViews, UpdatesListInstalledCircuitsWithANewerStableRelease) {
  struct Case {
    const char* what;
    std::string latest, channel;
    bool yanked;
    bool update;
  };
  const Case cases[] = {
      {"newer stable", "1.1.0", "stable", false, true},
      {"the same", "1.0.0", "stable", false, false},
      {"newer but withdrawn", "1.1.0", "stable", true, false},
      {"newer beta", "1.1.0", "beta", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CircuitManagerState manager = circuit_manager_state_new();
    // Both are installed at 1.0.0, but "acme.own" has no record in the catalogue below, so there
    // is no newer release to compare it with.
    manager.installed = {
        zem_circuit::InstalledCircuit{{"acme.one", "1.0.0", "", "", true}, std::nullopt, std::nullopt},
        zem_circuit::InstalledCircuit{{"acme.own", "1.0.0", "", "", true}, std::nullopt, std::nullopt}};
    zem_circuit::Circuit listed = circuit_named("acme.one", "One");
    listed.latest = summary(c.latest, c.channel, c.yanked);
    // "acme.other" is listed but not installed, so it must appear in neither of the two views.
    manager.catalogue = {listed, circuit_named("acme.other", "Other")};
    const auto updates = circuits_in_view(manager, CircuitView::Updates);
    // Newer is not enough: 1.1.0 counts as an update to 1.0.0 when it is stable and not withdrawn.
    // Equal versions don't count.
    EXPECT_EQ(updates.size(), c.update ? 1u : 0u);
    // The installed view lists both, the catalogue's record where it has one.
    const auto installed = circuits_in_view(manager, CircuitView::Installed);
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].name, "One");
    // Without a catalogue record the entry falls back to showing its id as the name.
    EXPECT_EQ(installed[1].name, "acme.own");
  }
}

}  // namespace
}  // namespace zem_editor
