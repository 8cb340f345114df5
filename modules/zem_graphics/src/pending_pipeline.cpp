/*
 * Builds a Vulkan pipeline on a thread of its own and hands the result to one taker. start
 * launches the build, and take waits for it and gives the pipeline away. A pending pipeline that
 * is destroyed or assigned over also waits, then destroys what nobody took. Joining the thread is
 * the only synchronisation, so the result must not be read before it.
 */
#include "zem_graphics/pending_pipeline.hpp"

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace zem_graphics::pipeline {

// Lives on the heap so that its address stays the same when the PendingPipeline moves; the thread
// writes through a raw pointer to it.
struct PendingPipeline::State {
  std::thread thread;
  std::optional<zem::Result<VkPipeline>> result;  // written by the thread, read after the join
  // What destroys a pipeline nobody took.
  std::function<void(VkPipeline)> destroy;

  zem::Result<VkPipeline> join() {
    if (thread.joinable()) thread.join();
    // The thread fills the result on every path, so it is present after the join. It is emptied
    // here, so join may run only once per state.
    auto out = std::move(*result);
    result.reset();
    return out;
  }
};

PendingPipeline::PendingPipeline() = default;
PendingPipeline::PendingPipeline(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingPipeline::PendingPipeline(PendingPipeline&&) noexcept = default;

PendingPipeline& PendingPipeline::operator=(PendingPipeline&& other) noexcept {
  if (this != &other) {
    // The old build must be joined first, because destroying a joinable std::thread ends the
    // program.
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

PendingPipeline::~PendingPipeline() { drop(); }

void PendingPipeline::drop() {
  if (!state_) return;
  auto left = state_->join();
  // Nothing is destroyed for a failed build, a null handle or a state without a destroy function.
  if (left && *left && state_->destroy) state_->destroy(*left);
  state_.reset();
}

PendingPipeline PendingPipeline::start(std::function<zem::Result<VkPipeline>()> build) {
  auto state = std::make_unique<State>();
  State* s = state.get();
  s->thread = std::thread([s, build = std::move(build)] {
    // An exception leaving a thread function would end the program, so it becomes a failed result.
    try {
      s->result = build();
    } catch (const std::exception& e) {
      s->result = zem::fail("building a pipeline: {}", e.what());
    } catch (...) {
      s->result = zem::fail("building a pipeline: an unknown exception");
    }
  });
  return PendingPipeline(std::move(state));
}

// The device and the fragment module are not copied and must outlive the build; the device must
// also outlive an untaken result.
PendingPipeline PendingPipeline::start(const Device& device, const PipelineDesc& desc, VkShaderModule fragment_module,
                                       const VertexLayout* instance_layout) {
  // The thread reads only its own copies: entry names may point into the
  // caller's strings.
  struct Job {
    PipelineDesc desc;
    std::string vertex_entry;
    std::optional<std::string> fragment_entry;
    std::optional<VertexLayout> instances;
  };
  auto job = std::make_shared<Job>();
  job->desc = desc;
  job->vertex_entry = desc.vertex_entry ? desc.vertex_entry : "";
  if (desc.fragment_entry) job->fragment_entry = desc.fragment_entry;
  if (instance_layout) job->instances = *instance_layout;
  const Device* dev = &device;
  PendingPipeline pending = start([job, dev, fragment_module]() -> zem::Result<VkPipeline> {
    // Set here so that the pointers refer to the strings inside the shared Job.
    job->desc.vertex_entry = job->vertex_entry.c_str();
    job->desc.fragment_entry = job->fragment_entry ? job->fragment_entry->c_str() : nullptr;
    return create_graphics_pipeline(*dev, job->desc, fragment_module, job->instances ? &*job->instances : nullptr);
  });
  // Can be set while the thread runs, since only drop reads it.
  pending.state_->destroy = [dev](VkPipeline p) { dev->fns.vkDestroyPipeline(dev->handle, p, nullptr); };
  return pending;
}

zem::Result<VkPipeline> PendingPipeline::take() {
  if (!state_) return zem::fail("no pipeline is being built");
  auto out = state_->join();
  // Makes a second take fail instead of joining an emptied state.
  state_.reset();
  return out;
}

}  // namespace zem_graphics::pipeline
