// Verifying and unpacking a signed 64 MiB Circuit package, beside GNU tar
// unpacking the same bytes (`tar -xzf`): the package path should stay
// within 1.5x of the plain tool.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zem_circuit/settings.hpp"
#include "zem_circuit_install/package.hpp"

namespace {
namespace fs = std::filesystem;

// Builds the whole test release once, in an order the later steps rely on: source tree, archive,
// digest, then the signature over that digest. Everything written to disk sits under one fresh
// temporary folder, which the destructor removes.
struct Fixture {
  fs::path root;
  fs::path archive;
  std::string bytes;
  zem_circuit::ReleaseManifest release;
  std::vector<zem_circuit::PublisherKey> keys;

  Fixture() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    // mkdtemp replaces the six X characters in the string itself, so root may only be taken from
    // it after the call.
    std::string tmpl = (fs::temp_directory_path() / "zem-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root = tmpl;
    // The same text becomes the packaged circuit.toml and the release's parsed manifest, so the
    // two cannot disagree.
    const std::string toml =
        "schema = 1\n\n[circuit]\nid = \"acme.big\"\nname = \"Big\"\npublisher = \"acme\"\ndescription = \"d\"\n"
        "version = \"1.0.0\"\nlicense = \"MIT\"\nzem = \">=0.1.0\"\nplatforms = [\"linux\"]\n\n[entry]\n"
        "runtime = [\"runtime/main.x\"]\n";
    fs::create_directories(root / "src/assets");
    std::ofstream(root / "src/circuit.toml") << toml;
    // Assets that do not compress, as textures and sounds mostly are.
    std::mt19937_64 rng(7);
    // One buffer of 1 MiB is refilled for each of the 64 files, 64 MiB in all. Its size is a
    // multiple of 8, so the last 8-byte copy ends exactly at its end. The fixed seed gives the
    // same contents on every run.
    std::string block(1 << 20, '\0');
    for (int f = 0; f < 64; ++f) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        std::uint64_t v = rng();
        std::memcpy(block.data() + i, &v, 8);
      }
      // The temporary stream closes at the end of this statement, so each file is fully written
      // before tar reads it.
      std::ofstream(root / "src/assets" / fmt::format("a{:02}.bin", f), std::ios::binary) << block;
    }
    archive = root / "package.tar.gz";
    // With -C the entries are named circuit.toml and assets/..., without the temporary path. The
    // archive lies beside src, not in it, so tar never packs its own output.
    std::string cmd =
        fmt::format("tar -czf '{}' -C '{}' circuit.toml assets", archive.string(), (root / "src").string());
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("tar");
    std::stringstream ss;
    ss << std::ifstream(archive, std::ios::binary).rdbuf();
    bytes = ss.str();

    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    release.manifest = *zem_circuit::parse_manifest(toml);
    // Digest and size are those of the compressed archive. The key id "k1" has to match the entry
    // put into keys below, and the signature is added later because its message contains this
    // digest.
    release.package = {"package.tar.gz", zem_circuit::sha256_hex(bytes), bytes.size(), std::nullopt, "k1"};
    std::string message = zem_circuit_install::circuit_signed_message("acme.big", "1.0.0", release.package.sha256);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    // The encoded length from libsodium counts a closing NUL, which pop_back drops: a 32-byte key
    // gives 45, so 44 characters stay.
    auto b64 = [](const unsigned char* p, std::size_t n) {
      std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
      sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
      out.pop_back();
      return out;
    };
    release.package.signature = b64(sig, sizeof sig);
    keys.push_back({"k1", b64(pk, sizeof pk)});
  }
  ~Fixture() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on the first call and shared by the three benchmarks; each calls it before its timed loop,
// so packing and signing are not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Works from the archive held in memory, whereas tar reads its copy from disk. Each round unpacks
// into a new folder, deleted while the clock is paused.
void BM_VerifyAndUnpack(benchmark::State& state) {
  Fixture& f = fixture();
  int round = 0;
  for (auto _ : state) {
    fs::path out = f.root / fmt::format("ours-{}", round++);
    if (!zem_circuit_install::verify_package(f.bytes, f.release, f.keys)) state.SkipWithError("verify failed");
    if (!zem_circuit_install::unpack_package(f.bytes, out)) state.SkipWithError("unpack failed");
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

void BM_TarXzf(benchmark::State& state) {
  Fixture& f = fixture();
  int round = 0;
  for (auto _ : state) {
    fs::path out = f.root / fmt::format("tar-{}", round++);
    // tar's -C needs an existing folder, so making it is part of the time measured here.
    fs::create_directories(out);
    std::string cmd = fmt::format("tar -xzf '{}' -C '{}'", f.archive.string(), out.string());
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar failed");
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

// Both in turn, wall time (tar runs as its own process): the ratio of the
// medians is the figure to compare with the anchor.
void BM_AgainstTar(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<double> ours, tar;
  int round = 0;
  for (auto _ : state) {
    fs::path a = f.root / fmt::format("ratio-ours-{}", round);
    fs::path b = f.root / fmt::format("ratio-tar-{}", round++);
    // Made before the clock starts, so tar is not charged for it.
    fs::create_directories(b);
    auto start = std::chrono::steady_clock::now();
    if (!zem_circuit_install::verify_package(f.bytes, f.release, f.keys)) state.SkipWithError("verify failed");
    if (!zem_circuit_install::unpack_package(f.bytes, a)) state.SkipWithError("unpack failed");
    auto mid = std::chrono::steady_clock::now();
    std::string cmd = fmt::format("tar -xzf '{}' -C '{}'", f.archive.string(), b.string());
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar failed");
    auto end = std::chrono::steady_clock::now();
    ours.push_back(std::chrono::duration<double>(mid - start).count());
    tar.push_back(std::chrono::duration<double>(end - mid).count());
    // Deleting comes after the last clock reading, so the counters leave it out; the benchmark's
    // own reported time includes it.
    fs::remove_all(a);
    fs::remove_all(b);
  }
  // Takes a copy because nth_element reorders its input. Five samples give index 2, the third
  // smallest; an empty vector is not allowed.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double mb = static_cast<double>(f.bytes.size()) / 1e6;
  const double o = median(ours), t = median(tar);
  state.counters["ours_MBps"] = mb / o;
  state.counters["tar_MBps"] = mb / t;
  state.counters["ratio"] = o / t;  // time ours ÷ time tar
}

}  // namespace

// The fixed count gives the medians five samples each.
BENCHMARK(BM_AgainstTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_VerifyAndUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TarXzf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
