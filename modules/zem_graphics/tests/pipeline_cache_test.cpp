// The pipeline cache kept on disk between starts: its file format, and a
// second device start taking what the first wrote, or ignoring a file that
// is damaged or another device's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zem_graphics/commands.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/pipeline.hpp"
#include "zem_graphics/testing/gpu_fixture.hpp"
#include "zem_graphics/testing/log_capture.hpp"
#include "zem_graphics/testing/triangle_wgsl.hpp"

namespace zem_graphics {
namespace {

namespace fs = std::filesystem;

// Checks the pipeline cache file at two levels. The first test encodes and decodes byte vectors
// without a device and damages them one way at a time. The fixture's tests start real devices on a
// file in a temporary directory, where destroying the Gfx writes the file and the next start
// reports whether it was loaded or ignored. That makes scopes matter: a device has to be gone
// before its file is read back or overwritten.
constexpr std::size_t kHeader = 52;  // magic, key, size, hash

// The UUID bytes run 1, 8, 15 and so on without repeating, so bytes copied to the wrong place
// would not compare equal.
PipelineCacheKey test_key() {
  PipelineCacheKey key{0x10005, 0x2, 0x5803006, {}};
  for (std::size_t i = 0; i < key.uuid.size(); ++i) key.uuid[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

// Cache data as a driver gives it: its own header naming the device, then
// the pipelines.
std::vector<std::uint8_t> driver_data(const PipelineCacheKey& key) {
  // The struct is 32 bytes (four 32-bit fields and a 16-byte UUID), so the data comes to 132 bytes
  // with the 100 after it, and the encoded file to 52 + 132 = 184.
  VkPipelineCacheHeaderVersionOne header{};
  header.headerSize = sizeof header;
  header.headerVersion = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
  header.vendorID = key.vendor_id;
  header.deviceID = key.device_id;
  std::memcpy(header.pipelineCacheUUID, key.uuid.data(), key.uuid.size());
  std::vector<std::uint8_t> data(sizeof header);
  std::memcpy(data.data(), &header, sizeof header);
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<std::uint8_t>(i));
  return data;
}

TEST(PipelineCacheFile, RoundTripsAndRejectsDamagedOrForeignBytes) {
  const PipelineCacheKey key = test_key();
  const std::vector<std::uint8_t> data = driver_data(key);
  const std::vector<std::uint8_t> good = encode_pipeline_cache(key, data);
  ASSERT_EQ(good.size(), kHeader + data.size());
  auto decoded = decode_pipeline_cache(key, good);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(*decoded, data);

  auto changed = [&](std::size_t at) {
    auto bytes = good;
    // XOR with a nonzero mask is sure to change the byte, whatever it held.
    bytes[at] ^= 0x40;
    return bytes;
  };
  PipelineCacheKey other_driver = key;
  other_driver.driver_version += 1;
  PipelineCacheKey other_uuid = key;
  other_uuid.uuid[3] ^= 1;
  // The driver's header names another device though the file's key fits.
  PipelineCacheKey other_device = key;
  other_device.device_id += 1;
  // Encoded below under the right key, so the file's own size, hash and key all fit and the
  // mismatch can be found just by looking inside the driver's data.
  std::vector<std::uint8_t> foreign_inside = driver_data(other_device);
  // Each case names the part of the message it expects, so a file rejected for the wrong reason
  // fails too. The flipped data byte sits at 52 + 40, beyond the 32-byte driver header, where the
  // hash has to catch it. The eight bytes of the last case are too few to hold a driver header.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    PipelineCacheKey key;
    const char* reason;
  } cases[] = {
      {"empty", {}, key, "truncated header"},
      {"header cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), key, "truncated header"},
      {"data cut", std::vector<std::uint8_t>(good.begin(), good.end() - 1), key, "truncated or padded"},
      {"data padded",
       [&] {
         auto b = good;
         b.push_back(0);
         return b;
       }(),
       key, "truncated or padded"},
      {"flipped data byte", changed(kHeader + 40), key, "damaged data"},
      {"flipped magic", changed(0), key, "not a pipeline cache"},
      {"another driver version", good, other_driver, "another device or driver"},
      {"another cache uuid", good, other_uuid, "another device or driver"},
      {"driver header of another device", encode_pipeline_cache(key, foreign_inside), key, "names another device"},
      {"no driver header", encode_pipeline_cache(key, std::vector<std::uint8_t>(8, 1)), key, "no driver header"},
  };
  for (const auto& c : cases) {
    auto result = decode_pipeline_cache(c.key, c.bytes);
    // Has to stop the test here, since the next line reads the error of a result that must have
    // failed.
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().to_string().find(c.reason), std::string::npos)
        << c.name << ": " << result.error().to_string();
  }
}

class PipelineCacheOnDisk : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters in place, so the pattern must be a
    // modifiable string.
    std::string pattern = (fs::temp_directory_path() / "zem-pipeline-cache-XXXXXX").string();
    root = mkdtemp(pattern.data());
    // The cache directory is not created here, so saving the cache has to create it.
    file = root / "cache" / "pipelines.cache";
  }
  void TearDown() override {
    fs::remove_all(root);
    // Damaged or foreign files are expected in these tests and logged at info level, so a warning
    // means something else went wrong. Comparing with an empty vector prints the offending lines
    // on failure.
    EXPECT_EQ(log.lines(spdlog::level::warn, ""), std::vector<std::string>{});
  }

  std::unique_ptr<Gfx> start() {
    GfxOptions options = testing::test_gfx_options(std::getenv("ZEM_TEST_DEVICE"));
    options.pipeline_cache_file = file;
    // Set around gfx_new alone, so the variable is not left in the environment for whatever runs
    // later in the process.
    setenv("ZEM_VALIDATION", "1", 1);
    auto made = gfx_new(std::nullopt, "zem graphics tests", options);
    unsetenv("ZEM_VALIDATION");
    EXPECT_TRUE(made) << made.error().to_string();
    // Failure is recorded above and returned as null, which is why callers assert on the pointer
    // before using it.
    return made ? std::move(*made) : nullptr;
  }

  // Builds the triangle's pipeline, as a program's first frame would.
  void build_pipeline(const Gfx& gfx) {
    // ASSERT in a helper returns from the helper only; the calling test carries on with the
    // failure recorded.
    auto module = pipeline::create_shader_module(gfx, testing::kTriangleWgsl, "triangle");
    ASSERT_TRUE(module) << module.error().to_string();
    auto layout = create_pipeline_layout(gfx.device(), {});
    ASSERT_TRUE(layout) << layout.error().to_string();
    pipeline::PipelineDesc desc;
    desc.vertex_module = *module;
    desc.layout = *layout;
    desc.color_format = VK_FORMAT_R8G8B8A8_UNORM;
    auto made = pipeline::create_graphics_pipeline(gfx.device(), desc, *module);
    EXPECT_TRUE(made) << made.error().to_string();
    const DeviceFns& d = gfx.device().fns;
    // Destroying the pipeline does not take it out of the device's pipeline cache, which is what
    // gets saved. The layout and module are no longer needed once the pipeline has been created.
    if (made) d.vkDestroyPipeline(gfx.device().handle, *made, nullptr);
    d.vkDestroyPipelineLayout(gfx.device().handle, *layout, nullptr);
    d.vkDestroyShaderModule(gfx.device().handle, *module, nullptr);
  }

  std::vector<std::uint8_t> file_bytes() const {
    // A file that does not exist leaves the stream unreadable and gives an empty vector, so
    // callers check the size.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write_bytes(const std::vector<std::uint8_t>& bytes) const {
    // Truncation matters when the new bytes are fewer than the old ones; leftovers would make a
    // different kind of damage.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path root;
  fs::path file;
  testing::LogCapture log{{"zem_graphics"}};
};

TEST_F(PipelineCacheOnDisk, SecondStartTakesTheFirstStartsCache) {
  {
    auto gfx = start();
    ASSERT_TRUE(gfx);
    // A device without a pipeline cache reports None, and then there is nothing to test.
    ZEM_SKIP_WITHOUT(gfx->pipeline_cache_start() != PipelineCacheStart::None, "a pipeline cache");
    EXPECT_EQ(gfx->pipeline_cache_start(), PipelineCacheStart::Fresh);
    build_pipeline(*gfx);
    EXPECT_FALSE(fs::exists(file)) << "written before it was asked or shut down";
  }
  // Shutdown wrote it, whole: the header and the driver's data after it
  // (at least the driver's header; the software driver keeps no more).
  const auto written = file_bytes();
  // At least 52 + 32 = 84 bytes.
  ASSERT_GE(written.size(), kHeader + sizeof(VkPipelineCacheHeaderVersionOne));
  auto gfx = start();
  ASSERT_TRUE(gfx);
  EXPECT_EQ(gfx->pipeline_cache_start(), PipelineCacheStart::Loaded);
  build_pipeline(*gfx);
  EXPECT_TRUE(log.lines(spdlog::level::info, "ignored").empty());
}

TEST_F(PipelineCacheOnDisk, DamagedOrForeignFileIsIgnoredAndReplaced) {
  {
    auto gfx = start();
    ASSERT_TRUE(gfx);
    ZEM_SKIP_WITHOUT(gfx->pipeline_cache_start() != PipelineCacheStart::None, "a pipeline cache");
    build_pipeline(*gfx);
    // Saves while the device is still running, the other way to get the file written besides
    // shutdown.
    ASSERT_TRUE(gfx->save_pipeline_cache());
  }
  const auto good = file_bytes();
  ASSERT_GT(good.size(), kHeader);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"corrupted",
       [&] {
         auto b = good;
         b[b.size() - 1] ^= 0xff;
         return b;
       }()},
      {"another cache uuid",
       [&] {
         auto b = good;
         // Eight bytes of magic and twelve of key come before the UUID, so its first byte is at
         // offset 20.
         b[8 + 12] ^= 0x01;  // the first byte of the UUID in the key
         return b;
       }()},
      {"empty", {}},
      {"not a cache", std::vector<std::uint8_t>(200, 'x')},
  };
  for (const auto& c : cases) {
    // No device is alive at this point: the one from the previous round was destroyed at the end
    // of the loop body, so its shutdown cannot write over these bytes.
    write_bytes(c.bytes);
    {
      auto gfx = start();
      ASSERT_TRUE(gfx) << c.name;
      // A bad file does not stop the device from starting; it is reported as Ignored, and the
      // scope's end then writes a good file in its place.
      EXPECT_EQ(gfx->pipeline_cache_start(), PipelineCacheStart::Ignored) << c.name;
      build_pipeline(*gfx);
    }
    EXPECT_FALSE(log.lines(spdlog::level::info, "ignored").empty()) << c.name;
    // Replaced by this start's own: the next start takes it.
    auto gfx = start();
    ASSERT_TRUE(gfx) << c.name;
    EXPECT_EQ(gfx->pipeline_cache_start(), PipelineCacheStart::Loaded) << c.name;
  }
}

}  // namespace
}  // namespace zem_graphics
