/*
 * Runs the editor that a Circuit ships as a native library, after asking for consent.
 * run_native_circuit_editor checks its arguments, obtains the verified copy, calls the confirm
 * callback and only then loads the library and calls its entry point with the project path. That
 * order matters because loading a library can already run code in it. native_circuit_host supplies
 * the message box as the callback and turns the outcome into a process exit code.
 */
#include "zem_editor_model/native_host.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "zem_base/error.hpp"
#include "zem_base/text.hpp"
#include "zem_circuit_install/native.hpp"
#include "zem_editor_model/settings.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;

using EntryFunction = std::int32_t (*)(const char*);

zem::Result<bool> ask_to_run(const zem_circuit_install::VerifiedNativeCircuit& circuit) {
  const std::string text = fmt::format(
      "Run native code from {} {}?\n\nThis code has full access to your computer and project. Its signature was "
      "verified, but the publisher identity is not independently authenticated by this prompt. Only continue if you "
      "trust the publisher and have verified this key fingerprint.\n\nKey ID: {}\nKey SHA-256: {}\nPackage "
      "SHA-256: {}",
      circuit.id, circuit.version, circuit.key_id, circuit.key_sha256, circuit.sha256);
  enum : int { kYes = 1, kNo = 0 };
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kNo, "No"},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kYes, "Yes"},
  };
  const SDL_MessageBoxData box{SDL_MESSAGEBOX_WARNING,
                               nullptr,
                               "Run native Circuit editor?",
                               text.c_str(),
                               SDL_arraysize(buttons),
                               buttons,
                               nullptr};
  // Closing the box without pressing a button leaves -1, which counts as a refusal like No.
  int pressed = -1;
  if (SDL_ShowMessageBox(&box, &pressed) != 0) return zem::fail("asking to run native code: {}", SDL_GetError());
  return pressed == kYes;
}

void show_error(const zem::Error& error) {
  const std::string text = error.to_string();
  // Standard error first: the dialog's success says nothing of whether
  // anyone saw it (without a display, its fallback tools fail silently).
  std::fprintf(stderr, "Circuit editor could not start: %s\n", text.c_str());
  (void)SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Circuit editor could not start", text.c_str(), nullptr);
}

}  // namespace

zem::Result<void> run_native_circuit_editor(std::span<const std::string> args, const ConfirmNativeCode& confirm) {
  if (args.size() != 2) return zem::fail("Expected a project and Circuit ID");
  std::error_code ec;
  const fs::path project = fs::canonical(fs::path(args[0]), ec);
  if (ec) return std::unexpected(zem::Error(ec.message()).context("opening project"));
  if (!is_project_folder(project)) return zem::fail("Not a Zem project");
  const std::string& id = args[1];
  if (zem::text::invalid_utf8_at(id)) return zem::fail("Circuit ID is not UTF-8");

  // The record owns the verified copy's folder: it lives until the library
  // is closed, and only its copy is ever loaded.
  auto circuit = zem_circuit_install::check_native_circuit(project, id);
  if (!circuit) return zem::fail(std::move(circuit));
  // A failure to ask is an error, but a refusal returns success, and in both cases nothing has
  // been loaded.
  auto answer = confirm(*circuit);
  if (!answer) return zem::fail(std::move(answer));
  if (!*answer) return {};

  const std::string path = project.string();
  if (zem::text::invalid_utf8_at(path)) return zem::fail("project path is not UTF-8");
  // The entry point receives a C string, which would end at the first NUL and name a different
  // folder.
  if (path.find('\0') != std::string::npos) return zem::fail("project path holds a NUL byte");

  // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
  void* library = dlopen(circuit->library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return std::unexpected(
        zem::Error(why ? why : "the loader gave no reason").context("loading native Circuit library"));
  }
  // Clears any older error, so that the dlerror call after a null result speaks of this lookup
  // only.
  dlerror();
  void* symbol = dlsym(library, kNativeEditorEntry);
  if (!symbol) {
    const char* why = dlerror();
    // dlsym can return null without an error when the symbol's value is null, hence the second
    // text. The message is taken before dlclose, since a later loader call may overwrite it.
    zem::Error error(why ? why : fmt::format("{} is null", kNativeEditorEntry));
    dlclose(library);
    return std::unexpected(std::move(error).context("Circuit editor entry point is missing"));
  }
  // The path string stays alive for the whole call, and the library is closed only after the call
  // has returned its plain integer status.
  const std::int32_t status = reinterpret_cast<EntryFunction>(symbol)(path.c_str());
  dlclose(library);
  if (status != 0) return zem::fail("Circuit editor exited with status {}", status);
  return {};
}

int native_circuit_host(std::span<const std::string> args) {
  auto done = run_native_circuit_editor(args, ask_to_run);
  // A refusal also arrives here as success, so it exits with 0 and shows no error.
  if (done) return 0;
  show_error(done.error());
  return 1;
}

}  // namespace zem_editor
