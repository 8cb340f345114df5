/*
 * Turns a project folder into a game folder that runs without the editor. find_player describes
 * the player for a platform as a PlatformState; export_game takes such a state in its request,
 * refuses what can't work, gathers key, player and game files, and fills a staging folder next to
 * the output. Protected modes write one seal and put the keys into the player's bytes, while
 * Standard copies loose files into game/. The finished staging folder is then renamed into place,
 * so a failure before that leaves an older export as it was. Steps return zem::Result, and guards
 * such as Stage clean up on early returns.
 */
#include "zem_export_security/export.hpp"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <sodium.h>

#include "sodium_init.hpp"
#include "source_folder.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_base/process.hpp"
#include "zem_export_security/keys.hpp"
#include "zem_export_security/seal.hpp"
#include "zem_export_security/trust_slot.hpp"
#include "zem_resource/pack.hpp"
#include "zem_resource/resources.hpp"

extern char** environ;

namespace zem_export_security {
namespace stdfs = std::filesystem;
namespace {

constexpr std::string_view kEngineVersion = "0.1.5";

// stat follows symbolic links, so a link to a regular file counts; a failed stat counts as no.
bool is_regular(const stdfs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Drops the reason for a failure: desktop_player simply goes on to its next place.
std::optional<std::vector<unsigned char>> read_all(const stdfs::path& p) {
  auto bytes = zem::fs::read_bytes(p);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The value of one entry of a CMake cache ("NAME:TYPE=value"), or none.
std::optional<std::string> cache_entry(std::string_view cache, std::string_view name) {
  // With the name CMAKE_PROJECT_NAME, the line "CMAKE_PROJECT_NAME:STATIC=zem" gives "zem". The
  // test for the colon keeps a longer name with the same beginning from matching, and the value
  // starts after the first "=", so it may hold others.
  for (std::size_t at = 0; at < cache.size();) {
    std::size_t end = cache.find('\n', at);
    if (end == std::string_view::npos) end = cache.size();
    const std::string_view line = cache.substr(at, end - at);
    // Moved on before the tests below, so a skipped line can't be read again.
    at = end + 1;
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) return std::string(line.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<stdfs::path> real_path(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path r = stdfs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

// Whether the user owns the entry and not everybody may write to it.
bool users_own(const stdfs::path& p) {
  // lstat judges the entry itself: a symbolic link counts by its own owner, not by its target's.
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0;
}

// The build folder when the editor runs from its own source tree, where the
// player can be rebuilt: the nearest folder above the editor (at any depth:
// the build puts it in editor/program) whose CMake cache names zem. It is
// taken only when this editor was built there: the cache was made for this
// editor's own source tree and in that very folder, and the folder and its
// cache are the user's alone. A cache planted in a shared folder above an
// unpacked editor, or one copied from elsewhere, is none: its player is
// never shipped and its build never run.
std::optional<stdfs::path> source_build_folder(const stdfs::path& editor_folder) {
  const auto editor = real_path(editor_folder);
  const auto source = real_path(stdfs::path(detail::source_folder()));
  if (!editor || !source) return std::nullopt;
  // The editor's path is canonical, and so are the folders above it, which lets dir be compared
  // directly with real_path(*made_in).
  for (stdfs::path dir = *editor;; dir = dir.parent_path()) {
    const stdfs::path cache_file = dir / "CMakeCache.txt";
    if (is_regular(cache_file)) {
      auto cache = zem::fs::read_text(cache_file);
      // Caches of other projects are passed over and the climb goes on; the nearest cache that
      // names zem decides, and when it fails the checks nothing higher is tried.
      if (cache && cache_entry(*cache, "CMAKE_PROJECT_NAME") == "zem") {
        const auto home = cache_entry(*cache, "CMAKE_HOME_DIRECTORY");
        const auto made_in = cache_entry(*cache, "CMAKE_CACHEFILE_DIR");
        if (home && made_in && real_path(*home) == source && real_path(*made_in) == dir && users_own(dir) &&
            users_own(cache_file))
          return dir;
        return std::nullopt;
      }
    }
    // The root is its own parent, which ends the climb.
    if (dir == dir.parent_path()) return std::nullopt;
  }
}

// Whether the ELF image carries sections of debug information. Anything
// that does not read as ELF has none to strip.
bool has_debug_info(std::span<const unsigned char> image) {
  Elf64_Ehdr header;
  if (image.size() < sizeof header) return false;
  // Copied out rather than cast, because the bytes need not be aligned for the struct.
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr))
    return false;
  auto section = [&](std::size_t i) -> std::optional<Elf64_Shdr> {
    const std::uint64_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
    // The offset is compared before it is subtracted, so the unsigned difference can't wrap. An
    // e_shoff of zero means the image has no section table.
    if (header.e_shoff == 0 || at > image.size() || image.size() - at < sizeof(Elf64_Shdr)) return std::nullopt;
    Elf64_Shdr s;
    std::memcpy(&s, image.data() + at, sizeof s);
    return s;
  };
  // Section headers don't hold names but offsets into one string table, which is itself a section;
  // without a readable table no name can be checked.
  const std::optional<Elf64_Shdr> names = section(header.e_shstrndx);
  if (!names || names->sh_offset > image.size() || image.size() - names->sh_offset < names->sh_size) return false;
  const std::string_view table(reinterpret_cast<const char*>(image.data() + names->sh_offset), names->sh_size);
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const std::optional<Elf64_Shdr> s = section(i);
    if (!s) return false;
    if (s->sh_name >= table.size()) continue;
    const std::string_view rest = table.substr(s->sh_name);
    // Names lie one after another in the table, each closed by a zero byte.
    const std::string_view name = rest.substr(0, rest.find('\0'));
    if (name.starts_with(".debug_") || name.starts_with(".zdebug_")) return true;
  }
  return false;
}

// Takes the first player that carries this build's id. One with another id is kept for the message
// and does not stop the search, so it is reported only when no place has a match. For Linux, an
// editor running from its own build folder gets the player there, or the order to build it, before
// any such message.
PlatformState desktop_player(const ExportCard& card, const stdfs::path& editor_folder, std::string_view file) {
  std::vector<stdfs::path> candidates;
  // The Mac player has the same file name, so a file directly beside the editor could not be told
  // apart by its path; the places below name the platform in theirs.
  if (card.id == "linux") candidates.push_back(editor_folder / file);
  for (const char* base : {"players", "../Resources/players", "../share/zem/players"})
    candidates.push_back(editor_folder / base / card.id / file);
  std::optional<stdfs::path> stale;
  for (const stdfs::path& c : candidates) {
    if (!is_regular(c)) continue;
    auto bytes = read_all(c);
    if (!bytes) continue;
    if (has_build_id(*bytes, build_id())) return {PlatformState::Ready{c}};
    if (!stale) stale = c;
  }
  // From its build folder the editor uses the player built beside it, and
  // builds that player first when it is missing or from another build.
  if (auto build = source_build_folder(editor_folder); build && card.id == "linux") {
    const stdfs::path built = *build / "player" / "zem-player";
    if (is_regular(built))
      if (auto bytes = read_all(built); bytes && has_build_id(*bytes, build_id())) return {PlatformState::Ready{built}};
    // Covers a player that is absent, unreadable or from another build alike; export_game runs the
    // build before it reads the file.
    return {PlatformState::BuildsPlayer{built}};
  }
  if (stale)
    return {PlatformState::NeedsPlayer{fmt::format(
        "The {} player found next to Zem was built from a different Zem version. Replace it with the zem-player "
        "from this Zem release (in {}).",
        card.name, stale->parent_path().string())}};
  return {PlatformState::NeedsPlayer{
      fmt::format("No {} player was found next to Zem. Put the {} of this Zem release in {}.", card.name, file,
                  (editor_folder / "players" / card.id).string())}};
}

// Compares whole parts, not text: /a/game holds /a/game/out but not /a/game2. Both paths must have
// the same form, so export_game passes its paths through full() first.
bool inside_or_same(const stdfs::path& ancestor, const stdfs::path& p) {
  auto a = ancestor.begin(), b = p.begin();
  for (; a != ancestor.end(); ++a, ++b) {
    if (a->empty()) continue;
    if (b == p.end() || *a != *b) return false;
  }
  return true;
}

// weakly_canonical resolves links in the part of the path that exists and keeps the rest, so an
// output folder not created yet can still be compared with the project. On an error the plain
// absolute path is used.
stdfs::path full(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path r = stdfs::weakly_canonical(stdfs::absolute(p, ec), ec);
  return ec ? stdfs::absolute(p) : r;
}

zem::Result<void> write_file(const stdfs::path& path, std::span<const unsigned char> bytes, mode_t mode) {
  // O_EXCL makes an existing name an error, so no staged file is overwritten: a title that turns
  // into the seal's file name fails here instead of replacing the seal.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return zem::fail(zem::Error(std::strerror(errno)).context(fmt::format("writing {}", path.string())));
  std::size_t done = 0;
  // One write may take fewer bytes than asked; done counts those that were taken and the next
  // round goes on from there.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return zem::fail(zem::Error(std::strerror(err)).context(fmt::format("writing {}", path.string())));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems, network ones above all, report a failed write as late as close.
  if (::close(fd) != 0)
    return zem::fail(zem::Error(std::strerror(errno)).context(fmt::format("writing {}", path.string())));
  return {};
}

zem::Result<void> write_text(const stdfs::path& path, std::string_view text, mode_t mode) {
  return write_file(path, {reinterpret_cast<const unsigned char*>(text.data()), text.size()}, mode);
}

// Runs a program with arguments, no shell, and waits for it.
zem::Result<void> run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int err = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0)
    return zem::fail("can't start {}: {}", args[0], std::strerror(err));
  int status = 0;
  // A signal to this process can interrupt the wait while the child still runs, so EINTR waits
  // again.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return zem::fail("waiting for {}: {}", args[0], std::strerror(errno));
  // A program ended by a signal has no exit code and counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return zem::fail("{} failed (status {})", args[0], status);
  return {};
}

// Refusals that come before anything is written.
zem::Result<stdfs::path> check_request(const ExportRequest& r, const stdfs::path& project, const stdfs::path& output) {
  if (!is_regular(project / zem_resource::kProjectFileName))
    return zem::fail("{} is not a Zem project (it has no {})", r.project_root.string(), zem_resource::kProjectFileName);
  // Past this point the target is Linux, whatever player state the request carries for another
  // platform.
  if (r.target.id != "linux")
    return zem::fail("Exports for {} can't be built on this computer yet; export for Linux", r.target.name);
  if (auto refusal = protection_refusal(r.target, r.protection)) return zem::fail(zem::Error(*refusal));
  if (!output.has_filename() || output == output.root_path()) return zem::fail("bad export folder {}", output.string());
  // An output inside the project would lie among the folders that the next export gathers its
  // files from.
  if (inside_or_same(project, output))
    return zem::fail("the output folder {} is inside the project; choose a folder outside it", output.string());
  // Replacing an export moves the whole output folder aside and deletes it, and the project would
  // go with it.
  if (inside_or_same(output, project))
    return zem::fail("the output folder {} holds the project; choose another folder", output.string());
  std::error_code ec;
  // Looks at the entry itself, so a dangling symbolic link counts as existing and is refused as
  // not a folder.
  auto st = stdfs::symlink_status(output, ec);
  if (stdfs::exists(st)) {
    if (!stdfs::is_directory(st)) return zem::fail("{} exists and is not a folder", output.string());
    // The marker of an earlier export is what permits replacing a folder with content; an empty
    // folder needs none.
    if (!stdfs::is_empty(output, ec) && !stdfs::exists(output / kExportMarkerFile, ec))
      return zem::fail("the output folder {} already holds other files; choose an empty folder", output.string());
  }
  // Gives the player's path or the reason there is none. For BuildsPlayer the file may not exist
  // yet, so nothing is read here.
  return std::visit(
      [&](const auto& s) -> zem::Result<stdfs::path> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PlatformState::Ready> || std::is_same_v<S, PlatformState::BuildsPlayer>)
          return s.player;
        else if constexpr (std::is_same_v<S, PlatformState::NeedsPlayer>)
          return zem::fail(zem::Error(s.message));
        else if constexpr (std::is_same_v<S, PlatformState::Guide>)
          return zem::fail(zem::Error(s.text));
        else if constexpr (std::is_same_v<S, PlatformState::RequestAccess>)
          return zem::fail("{} needs the platform holder's approval first", r.target.name);
        else
          return zem::fail("{} is exported by its installed Hook, from the Hook panel", r.target.name);
      },
      r.player.value);
}

// Removes the staging folder unless the export completed.
struct Stage {
  stdfs::path path;
  bool keep = false;
  ~Stage() {
    if (path.empty() || keep) return;
    // The error is dropped: a destructor has nobody to return it to, and throwing from one would
    // end the process.
    std::error_code ec;
    stdfs::remove_all(path, ec);
  }
};

// Names the step in an error on its way out; a success passes through unchanged.
template <typename T>
zem::Result<T> step(zem::Result<T> r, std::string_view what) {
  if (!r) r.error().context(std::string(what));
  return r;
}

// What tells one build of a program from another in its ELF image: the
// kind, machine, entry point, the segments loaded and where, and the
// linker's build id note. Stripping the debug information changes none of
// them (it may move the other program headers, as for mold's relro). None
// when the image is no ELF executable of this machine's kind.
struct ProgramFacts {
  std::array<unsigned char, EI_NIDENT> ident{};
  Elf64_Half type = 0;
  Elf64_Half machine = 0;
  Elf64_Addr entry = 0;
  std::vector<std::array<std::uint64_t, 4>> loaded;  // flags, address, file size, memory size
  std::vector<unsigned char> build_note;             // the GNU build id, when the linker wrote one
  friend bool operator==(const ProgramFacts&, const ProgramFacts&) = default;
};

// stripped_player compares these facts from before and after objcopy. An image whose program
// header table would run past its end gives none.
std::optional<ProgramFacts> program_facts(std::span<const unsigned char> image) {
  Elf64_Ehdr header;
  if (image.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, image.data(), sizeof header);
  // The room for the headers is checked by dividing what remains of the image, so no
  // multiplication of file values can overflow.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || (header.e_type != ET_EXEC && header.e_type != ET_DYN) ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phoff > image.size() ||
      (image.size() - header.e_phoff) / sizeof(Elf64_Phdr) < header.e_phnum)
    return std::nullopt;
  ProgramFacts facts;
  std::copy_n(header.e_ident, EI_NIDENT, facts.ident.begin());
  facts.type = header.e_type;
  facts.machine = header.e_machine;
  facts.entry = header.e_entry;
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr p;
    std::memcpy(&p, image.data() + header.e_phoff + i * sizeof p, sizeof p);
    if (p.p_type == PT_LOAD) facts.loaded.push_back({p.p_flags, p.p_vaddr, p.p_filesz, p.p_memsz});
    // A note segment that reaches outside the image is passed over; the other headers still count.
    if (p.p_type != PT_NOTE || p.p_offset > image.size() || image.size() - p.p_offset < p.p_filesz) continue;
    const std::span<const unsigned char> notes = image.subspan(p.p_offset, p.p_filesz);
    // at can't exceed notes.size(), because next is checked before it is taken, so the subtraction
    // can't wrap.
    for (std::size_t at = 0; notes.size() - at >= sizeof(Elf64_Nhdr);) {
      Elf64_Nhdr note;
      std::memcpy(&note, notes.data() + at, sizeof note);
      const std::size_t name_at = at + sizeof note;
      // Name and description are each padded to 4 bytes. A note at 0 with a 4-byte name and a
      // 20-byte description has name_at 12, desc_at 16 and next 36; a 5-byte name would move
      // desc_at to 20.
      const std::size_t desc_at = name_at + ((std::size_t{note.n_namesz} + 3) & ~std::size_t{3});
      const std::size_t next = desc_at + ((std::size_t{note.n_descsz} + 3) & ~std::size_t{3});
      if (next > notes.size()) break;
      // The 4 bytes compared are the letters "GNU" and their closing zero.
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes.data() + name_at, "GNU", 4) == 0)
        facts.build_note.assign(notes.begin() + static_cast<std::ptrdiff_t>(desc_at),
                                notes.begin() + static_cast<std::ptrdiff_t>(desc_at + note.n_descsz));
      at = next;
    }
  }
  return facts;
}

// The player without its debug information, which a debug build carries and
// a game never needs (it makes the program many times larger), stripped
// through a scratch file by objcopy (found on the search path) within the
// time limit; the build's own file stays as it is. The copy is taken only
// when it is the same program; the scratch file goes whatever happens.
zem::Result<std::vector<unsigned char>> stripped_player(std::span<const unsigned char> player,
                                                        const stdfs::path& player_path, const stdfs::path& scratch,
                                                        std::chrono::milliseconds time_limit) {
  // In place before objcopy runs, so each return below deletes the scratch file. It lies in the
  // staging folder and would otherwise be shipped with the game.
  struct Scratch {
    const stdfs::path& path;
    ~Scratch() {
      std::error_code ec;
      stdfs::remove(path, ec);
    }
  } remove_after{scratch};
  // full() makes both paths absolute, so objcopy can't take either for an option.
  auto ran = zem::process::run_captured(
      {"objcopy", "--strip-debug", full(player_path).string(), full(scratch).string()}, time_limit);
  if (!ran) return zem::fail("can't start objcopy: {}", ran.error().message());
  if (ran->timed_out) return zem::fail("objcopy did not finish within {} ms", time_limit.count());
  if (ran->exit_status != 0) {
    // The first line of the error output is enough for the message; when it is empty the colon
    // goes as well.
    std::string said = ran->err.substr(0, ran->err.find('\n'));
    return zem::fail("objcopy failed (status {}){}{}", ran->exit_status, said.empty() ? "" : ": ", said);
  }
  auto bytes = zem::fs::read_bytes(scratch);
  if (!bytes) return bytes;
  const auto before = program_facts(player);
  const auto after = program_facts(*bytes);
  if (!after || !has_build_id(*bytes, build_id())) return zem::fail("the stripped copy is not a program of this build");
  // objcopy read the file at player_path, while before comes from the bytes read earlier. The
  // comparison therefore also notices a player file that was exchanged for a different program in
  // between.
  if (!before || *before != *after) return zem::fail("the stripped copy is another program than the player");
  return bytes;
}

}  // namespace

std::string player_file_name(std::string_view platform) {
  return platform == "windows" ? "zem-player.exe" : "zem-player";
}

// The order of the tests matters: a platform with a usable exporter is ready through its Hook even
// when its access value would lead to another answer. Without a project, having an exporter is
// enough; with one, hook_manager_installed must agree, or the tests below decide.
PlatformState find_player(const ExportCard& card, const stdfs::path& editor_folder,
                          const std::optional<stdfs::path>& project) {
  if (card.exporter && (!project || hook_manager_installed(*project)))
    return {PlatformState::ReadyHook{*card.exporter}};
  if (card.access == 1) return {PlatformState::RequestAccess{}};
  if (card.access == 2) return {PlatformState::Guide{card.summary}};
  if (card.id == "linux" || card.id == "mac" || card.id == "windows")
    return desktop_player(card, editor_folder, player_file_name(card.id));
  if (card.id == "web") return desktop_player(card, editor_folder, "zem-player.wasm");
  if (card.id == "steam")
    return {
        PlatformState::Guide{"Steam games are regular desktop builds: export for Windows, Linux or macOS, then "
                             "upload the folder with Steamworks (SteamPipe)."}};
  if (card.id == "ios" || card.id == "android")
    return {PlatformState::Guide{"Coming later: mobile builds need touch input and an app package step."}};
  return {PlatformState::Guide{fmt::format(
      "{} builds need the platform holder's licensed SDK and developer program, which Zem can't include.", card.name)}};
}

// A player that would have to be built first does not count as buildable here, and neither does an
// unknown platform.
bool target_is_buildable(std::string_view platform, const stdfs::path& editor_folder) {
  auto card = registry_card(platform);
  if (!card) return false;
  PlatformState s = find_player(*card, editor_folder);
  return std::holds_alternative<PlatformState::Ready>(s.value) ||
         std::holds_alternative<PlatformState::ReadyHook>(s.value);
}

// Gives the reason for a refusal, or none when the mode is allowed. Standard passes everywhere,
// the three desktop platforms take both protected modes, and the web takes Signed. check_request
// turns a reason into the export's error.
std::optional<std::string> protection_refusal(const ExportCard& card, ProtectionMode mode) {
  if (mode == ProtectionMode::Standard) return std::nullopt;
  if (card.id == "mac" || card.id == "linux" || card.id == "windows") return std::nullopt;
  if (card.id == "web") {
    if (mode == ProtectionMode::Signed) return std::nullopt;
    return "Web builds can't be encrypted: every visitor's browser would need the decryption key, so it would only "
           "hide files from people who don't look. Use Signed: it still guarantees players get exactly your build.";
  }
  return fmt::format("{} builds don't support protected exports yet", card.name);
}

std::string safe_file_name(std::string_view title) {
  std::string out;
  // Unsigned, so that the test for 0x80 also works where char is signed. Those bytes belong to
  // UTF-8 characters and are kept, which lets titles in other scripts survive.
  for (unsigned char c : title) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
                c == '_' || c == '.' || c >= 0x80;
    out += keep ? static_cast<char>(c) : '_';
  }
  // No leading dots (hidden, "." or ".."), no spaces at either end.
  std::size_t a = out.find_first_not_of(" ._"), b = out.find_last_not_of(" ");
  if (a == std::string::npos) return "Game";
  out = out.substr(a, b - a + 1);
  if (std::all_of(out.begin(), out.end(), [](char c) { return c == '_'; })) return "Game";
  return out;
}

stdfs::path default_export_dir(std::string_view title) {
  // An unset or empty HOME gives a relative folder, such as ZemBuilds/Duck for the title "Duck".
  const char* home = std::getenv("HOME");
  stdfs::path base = home && *home ? stdfs::path(home) / "ZemBuilds" : stdfs::path("ZemBuilds");
  return base / safe_file_name(title);
}

// Returns the full path of the finished folder. Key, player and the list or pack of game files are
// ready before the output's parent folder is touched, so failures in them leave nothing to clean
// up there.
zem::Result<stdfs::path> export_game(const ExportRequest& r) {
  const stdfs::path project = full(r.project_root);
  const stdfs::path output = full(r.output_folder);
  auto player_path = check_request(r, project, output);
  if (!player_path) return zem::fail(std::move(player_path.error()));
  const bool sealed = r.protection != ProtectionMode::Standard;

  std::optional<SigningKey> key;
  // Loaded before the player is built, so a bad key file fails without waiting for a long build.
  if (sealed) {
    auto k = step(export_publisher_key(r.key_file), "loading the publisher key");
    if (!k) return zem::fail(std::move(k.error()));
    key = std::move(*k);
  }

  // The state was worked out before this call, so the build folder is looked up and checked again
  // before anything in it is run.
  if (std::holds_alternative<PlatformState::BuildsPlayer>(r.player.value)) {
    auto build = source_build_folder(r.editor_folder);
    if (!build) return zem::fail("building the player: the editor's build folder is gone");
    // The player of that build folder, whatever the request named.
    *player_path = *build / "player" / "zem-player";
    auto built =
        step(run_program({"cmake", "--build", build->string(), "--target", "zem-player"}), "building the player");
    if (!built) return zem::fail(std::move(built.error()));
  }
  auto player = step(zem::fs::read_bytes(*player_path), "reading the player");
  if (!player) return zem::fail(std::move(player.error()));
  // Needed for a Ready player too: its file may have changed since find_player looked at it.
  if (!has_build_id(*player, build_id()))
    return zem::fail("reading the player: {} was not built with this editor", player_path->string());

  // The game's files, gathered before anything is written.
  std::vector<zem_resource::PackFile> files;
  std::vector<unsigned char> pack;
  // Protected modes hold the whole game in memory as one pack, while Standard keeps a list of
  // paths and reads the files when it copies them.
  if (sealed) {
    auto p = step(zem_resource::write_game_pack(project, {}), "writing the game pack");
    if (!p) return zem::fail(std::move(p.error()));
    pack = std::move(*p);
  } else {
    auto c = step(zem_resource::collect_pack_files(project, project, {}, files), "collecting the game files");
    if (!c) return zem::fail(std::move(c.error()));
  }

  std::error_code ec;
  stdfs::create_directories(output.parent_path(), ec);
  if (ec) return zem::fail(zem::Error(ec.message()).context(fmt::format("creating {}", output.parent_path().string())));
  // A sibling of the output normally lies on the same file system, which the final rename needs.
  // mkdtemp replaces the six X in place and creates the folder for its owner alone, hence the
  // chmod below.
  std::string tmpl = (output.parent_path() / ("." + output.filename().string() + ".export-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return zem::fail(zem::Error(std::strerror(errno)).context("creating the staging folder"));
  Stage stage{tmpl};
  ::chmod(stage.path.c_str(), 0755);

  // Must come before the trust slot is filled: the stripped copy is made from the file on disk,
  // and taking it later would bring back an unfilled slot.
  if (has_debug_info(*player)) {
    // A larger game that runs is better than no game: the debug
    // information only costs space.
    if (auto stripped = stripped_player(*player, *player_path, stage.path / ".zem-player-stripped", r.strip_time_limit))
      *player = std::move(*stripped);
    else
      zem::log::target("zem_export_security")
          ->warn("the exported player keeps its debug information: {}", stripped.error().to_string());
  }

  const std::string program = safe_file_name(r.title);
  if (sealed) {
    std::optional<ContentKey> content;
    if (r.protection == ProtectionMode::Encrypted) {
      // libsodium must be initialised before its random generator is used. Each encrypted export
      // draws a new content key.
      detail::sodium_ready();
      content.emplace();
      crypto_aead_xchacha20poly1305_ietf_keygen(content->data());
    }
    // Declared after content and so destroyed before it, this clears the key on success and on the
    // early returns below.
    struct Wipe {
      std::optional<ContentKey>& k;
      ~Wipe() {
        if (k) wipe(k->data(), k->size());
      }
    } wipe_content{content};
    SealManifest manifest{r.title, r.target.id, std::string(kEngineVersion), std::string(build_id())};
    // Signed passes no content key; fill_trust_slots below gets the same optional, so seal and
    // player agree on the mode.
    auto seal = step(write_seal(pack, r.protection, *key, content ? &*content : nullptr, manifest), "sealing the game");
    if (!seal) return zem::fail(std::move(seal.error()));
    // Swapping with an empty vector gives the memory back at once, whereas clear() would keep the
    // capacity.
    std::vector<unsigned char>().swap(pack);
    auto w = step(write_file(stage.path / kSealFileName, *seal, 0644), "sealing the game");
    if (!w) return zem::fail(std::move(w.error()));
    // Changes the bytes in memory; the player file they were read from stays unfilled for the next
    // export.
    auto filled =
        step(fill_trust_slots(*player, r.protection, key->public_key(), content), "filling the player's trust slot");
    if (!filled) return zem::fail(std::move(filled.error()));
  } else {
    const stdfs::path game = stage.path / "game";
    for (const zem_resource::PackFile& f : files) {
      auto dest = zem::fs::join_inside(game, f.name);
      if (dest) {
        stdfs::create_directories(dest->parent_path(), ec);
        // Skipped when the folder could not be made, so ec still holds that error. The test below
        // then covers a refused name, a failed folder and a failed copy together.
        if (!ec) stdfs::copy_file(f.path, *dest, ec);
      }
      if (!dest || ec) {
        zem::Error e = dest ? zem::Error(ec.message()) : dest.error();
        return zem::fail(
            std::move(e.context(fmt::format("copying {}", f.path.string()))).context("copying the game files"));
      }
    }
  }

  auto wp = step(write_file(stage.path / program, *player, 0755), "copying the player");
  if (!wp) return zem::fail(std::move(wp.error()));
  // In Encrypted mode these bytes now hold the content key, so they are cleared once they are
  // written.
  if (sealed) wipe(player->data(), player->size());
  const stdfs::path player_dir = player_path->parent_path();
  const std::vector<stdfs::path> lib_dirs = {player_dir, player_dir / ".." / "Frameworks"};
  const std::vector<std::string> suffixes = {".so"};
  for (const stdfs::path& lib : list_dir_files(lib_dirs, suffixes)) {
    // A name that is already staged is kept, so a library can't replace the program or the seal.
    stdfs::copy_file(lib, stage.path / lib.filename(), stdfs::copy_options::skip_existing, ec);
    if (ec)
      return zem::fail(zem::Error(ec.message())
                           .context(fmt::format("copying {}", lib.string()))
                           .context("copying the player's libraries"));
  }
  // check_request looks for this marker before it lets a later export replace the folder, and
  // start_web_preview_server reads the program's name from it.
  auto wm = step(
      write_text(stage.path / kExportMarkerFile, fmt::format("program={}\nplatform={}\n", program, r.target.id), 0644),
      "writing the export");
  if (!wm) return zem::fail(std::move(wm.error()));

  // Into place: the old export moves aside first and comes back if the
  // new one can't take its name.
  std::optional<stdfs::path> old;
  // The old export goes into a new folder of its own beside the output, where its name can't clash
  // and the rename stays a plain move.
  if (stdfs::exists(stdfs::symlink_status(output, ec))) {
    std::string old_tmpl = (output.parent_path() / ("." + output.filename().string() + ".old-XXXXXX")).string();
    if (!::mkdtemp(old_tmpl.data()))
      return zem::fail(zem::Error(std::strerror(errno)).context("moving the export into place"));
    old = stdfs::path(old_tmpl) / "export";
    stdfs::rename(output, *old, ec);
    if (ec) {
      // Still empty, since the old export did not move; it stays where it was.
      stdfs::remove(old->parent_path());
      return zem::fail(zem::Error(ec.message()).context("moving the export into place"));
    }
  }
  stdfs::rename(stage.path, output, ec);
  if (ec) {
    std::error_code back;
    if (old) {
      // back keeps errors of the way back apart from ec, whose message is reported. If the old
      // export can't return, the removal below fails on a folder that isn't empty, and the old
      // export survives there.
      stdfs::rename(*old, output, back);
      stdfs::remove(old->parent_path(), back);
    }
    return zem::fail(zem::Error(ec.message()).context("moving the export into place"));
  }
  // Set after the rename has succeeded, so the earlier returns still delete the staging folder.
  stage.keep = true;
  // The old export is deleted once the new one has its name. A failure here leaves a hidden folder
  // behind but does not fail the export.
  if (old) stdfs::remove_all(old->parent_path(), ec);
  zem::log::target("zem_export_security")->info("exported {} for {} to {}", r.title, r.target.id, output.string());
  return output;
}

}  // namespace zem_export_security
