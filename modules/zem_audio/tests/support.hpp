// Test helpers: a private temporary folder, and sound files made by the
// real tools (ffmpeg, sox) at test time.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zem_audio::testing {

namespace fs = std::filesystem;

class TempDir {
public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zem-audio-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Runs a shell command line; false when it fails.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string quoted(const fs::path& p) {
  std::string out;
  out.reserve(p.native().size() + 2);
  out += '\'';
  out += p.native();
  out += '\'';
  return out;
}

inline std::vector<unsigned char> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::vector<unsigned char>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ffmpeg with its chatter off and never asking questions.
inline bool ffmpeg(const std::string& args) { return run("ffmpeg -nostdin -hide_banner -v error -y " + args); }

// A mono 16-bit WAV of a 440 Hz sine (ffmpeg's default amplitude, 1/8).
inline bool make_tone(const fs::path& out, int rate = 44100, double seconds = 0.5) {
  return ffmpeg("-f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(rate) +
                ":duration=" + std::to_string(seconds) + "' -ac 1 -c:a pcm_s16le " + quoted(out));
}

// A mono 16-bit WAV of a rising sweep (220 Hz upward): unlike a steady
// sine it lines up with a copy of itself at one offset only.
inline bool make_sweep(const fs::path& out, int rate = 44100, double seconds = 0.5) {
  return ffmpeg("-f lavfi -i 'aevalsrc=0.4*sin(2*PI*(220+440*t)*t):s=" + std::to_string(rate) +
                ":d=" + std::to_string(seconds) + "' -ac 1 -c:a pcm_s16le " + quoted(out));
}

}  // namespace zem_audio::testing
