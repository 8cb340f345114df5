// Pipelines built on threads of their own. The driver compiles a pipeline on
// the thread that asks for it, so several asked for at once are built side by
// side; they share the device's pipeline cache, which Vulkan lets any thread
// use while pipelines are created.
#pragma once

#include <functional>
#include <memory>

#include "zem_base/error.hpp"
#include "zem_graphics/pipeline.hpp"

namespace zem_graphics::pipeline {

// One pipeline being built, until the caller takes it. A build that fails
// (or throws) hands its error to the caller that takes it.
class PendingPipeline {
public:
  // Nothing pending.
  PendingPipeline();

  // Runs `build` on a thread of its own.
  static PendingPipeline start(std::function<zem::Result<VkPipeline>()> build);
  // Builds the graphics pipeline of the description on a thread of its own.
  // The description is copied, entry names included; the device, the shader
  // modules and the layout must outlive the build.
  static PendingPipeline start(const Device& device, const PipelineDesc& desc, VkShaderModule fragment_module,
                               const VertexLayout* instance_layout = nullptr);

  PendingPipeline(PendingPipeline&&) noexcept;
  PendingPipeline& operator=(PendingPipeline&&) noexcept;
  PendingPipeline(const PendingPipeline&) = delete;
  PendingPipeline& operator=(const PendingPipeline&) = delete;
  // Waits for a build still running; a pipeline nobody took is destroyed.
  ~PendingPipeline();

  // A build was started and not taken yet.
  bool pending() const { return state_ != nullptr; }

  // Waits for the build to end and hands over its result: the caller owns
  // the pipeline from then on. Nothing is pending after.
  zem::Result<VkPipeline> take();

private:
  struct State;
  explicit PendingPipeline(std::unique_ptr<State> state);
  void drop();
  std::unique_ptr<State> state_;
};

}  // namespace zem_graphics::pipeline
