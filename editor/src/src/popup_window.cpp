// Popup windows: undecorated, translucent windows of their own, each with a
// GUI context, swapchain and GUI renderer on the main window's Gfx, opened
// and closed by the frame as the interface's modal states say.
#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "gui_pass.hpp"
#include "zem_editor/editor_app.hpp"
#include "zem_editor/window_identity.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_shell/shell_x11.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_graphics/sdl_window.hpp"

namespace zem_editor {

namespace swapchain = zem_graphics::swapchain;

namespace {

constexpr float kMinGuiDelta = 1.0f / 10000.0f;

// A popup's clear colour, linear: an opaque popup is cleared to the window
// fill of its cards and dialogs, a translucent one to nothing.
std::array<float, 4> popup_clear_color(bool translucent, bool light) {
  const Rgba f = translucent ? theme_colour(ColourRole::NoFill, light) : palette(light).window_fill;
  return srgb_to_linear({f.r / 255.0f, f.g / 255.0f, f.b / 255.0f, f.a / 255.0f});
}

// The top strip moves the window, as a title bar would.
SDL_HitTestResult popup_hit_test(SDL_Window* window, const SDL_Point* area, void* data) {
  const auto* popup = static_cast<const PopupWindow*>(data);
  int w = 0;
  SDL_GetWindowSize(window, &w, nullptr);
  return popup_drag_zone(area->x, area->y, w, popup->scale) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

// Created on a 32-bit visual when the display has one and a compositing
// manager runs, so the window can be translucent (SDL has no flag of its
// own for that). Without a compositing manager nothing shows through a
// window, and the software driver then presents nothing into a 32-bit one:
// the window keeps the screen's usual visual.
SDL_Window* create_popup_window(SDL_Window* main, const PopupSpec& spec, float scale, bool& translucent) {
  const std::optional<unsigned long> visual = compositing_manager_running(main) ? argb_visual_id(main) : std::nullopt;
  translucent = visual.has_value();
  if (visual) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(*visual).c_str());
  const std::string title(spec.title);
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        static_cast<int>(std::lround(spec.sizes.width * scale)),
                                        static_cast<int>(std::lround(spec.sizes.height * scale)),
                                        SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (visual) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
  if (!window) return nullptr;
  SDL_SetWindowMinimumSize(window, static_cast<int>(std::lround(spec.sizes.min_width * scale)),
                           static_cast<int>(std::lround(spec.sizes.min_height * scale)));
  return window;
}

}  // namespace

zem::Result<void> EditorApp::open_popup(const PopupSpec& spec) {
  auto popup = std::make_unique<PopupWindow>();
  popup->kind = &spec;
  popup->scale = scale;
  popup->window = create_popup_window(window, spec, scale, popup->translucent);
  if (!popup->window) return zem::fail("creating a popup window: {}", SDL_GetError());
  give_window_identity(popup->window, kPopupWindowInstance);
  auto fail_with = [&](zem::Error e) -> zem::Result<void> {
    destroy_popup(*popup);
    return std::unexpected(std::move(e));
  };
  if (SDL_SetWindowHitTest(popup->window, popup_hit_test, popup.get()) != 0)
    return fail_with(zem::Error(fmt::format("making the popup's top strip move it: {}", SDL_GetError())));
  SDL_ShowWindow(popup->window);
  auto handles = zem_graphics::window_handles(popup->window);
  if (!handles) return fail_with(std::move(handles.error()));
  auto made_surface = swapchain::create_surface(*gfx, handles->display, handles->window);
  if (!made_surface) return fail_with(std::move(made_surface.error()));
  popup->surface = *made_surface;
  int w = 0, h = 0;
  SDL_Vulkan_GetDrawableSize(popup->window, &w, &h);
  auto chain = swapchain::create_swapchain(*gfx, popup->surface, static_cast<std::uint32_t>(w),
                                           static_cast<std::uint32_t>(h), false, true);
  if (!chain) return fail_with(std::move(chain.error()));
  popup->swapchain.emplace(std::move(*chain));
  popup->gui = std::make_shared<zem_gui::Context>();
  install_fonts(*popup->gui);
  apply_theme(*popup->gui, theme_is_light());
  auto made_renderer = zem_gui::VulkanRenderer::create(*gfx, popup->swapchain->format, popup->gui->fonts());
  if (!made_renderer) return fail_with(std::move(made_renderer.error()));
  popup->gui_renderer = std::move(*made_renderer);
  popup->feeder = std::make_unique<zem_gui::SdlFeeder>(popup->window, *popup->gui);
  popup->last_frame = now();
  popup->redraw = true;
  popups.push_back(std::move(popup));
  return {};
}

void EditorApp::destroy_popup(PopupWindow& popup) {
  if (gfx && renderer) {
    (void)gfx->device().fns.vkDeviceWaitIdle(gfx->device().handle);
    if (popup.gui_renderer) popup.gui_renderer->destroy(*gfx);
    if (popup.swapchain) swapchain::release_swapchain(*popup.swapchain, *gfx);
    if (popup.surface) swapchain::destroy_surface(*gfx, popup.surface);
  }
  popup.gui_renderer.reset();
  popup.swapchain.reset();
  popup.surface = VK_NULL_HANDLE;
  popup.feeder.reset();
  popup.gui.reset();
  if (popup.window) SDL_DestroyWindow(popup.window);
  popup.window = nullptr;
}

zem::Result<void> EditorApp::sync_popups() {
  const std::vector<const PopupSpec*> open = ui->open_popups();
  const std::size_t before = popups.size();
  for (const PopupSpec* kind : open) {
    const bool exists = std::any_of(popups.begin(), popups.end(), [&](const auto& p) { return p->kind == kind; });
    if (exists) continue;
    if (auto opened = open_popup(*kind); !opened) {
      // The windows opened in this step go again.
      while (popups.size() > before) {
        destroy_popup(*popups.back());
        popups.pop_back();
      }
      return opened;
    }
  }
  std::erase_if(popups, [&](const std::unique_ptr<PopupWindow>& p) {
    if (std::find(open.begin(), open.end(), p->kind) != open.end()) return false;
    destroy_popup(*p);
    return true;
  });
  return {};
}

zem::Result<void> EditorApp::render_popup_window(std::size_t index) {
  if (index >= popups.size() || !renderer) return {};
  PopupWindow& popup = *popups[index];
  const FrameInstant at = now();
  const float dt = at > popup.last_frame ? std::chrono::duration<float>(at - popup.last_frame).count() : 0.0f;
  popup.last_frame = at;
  popup.feeder->begin_frame(std::clamp(dt, kMinGuiDelta, kMaxFrameDelta));
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(popup.feeder->screen_size());
  // The window is translucent: the content paints what shows.
  ImGui::Begin("##popup", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
  ui->popup_window_ui(*popup.gui, *this, *popup.kind);
  // An opaque window shows its cards on the cards' own fill: a backdrop
  // dimming what is beneath would only darken black.
  if (!popup.translucent)
    ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] =
        ImGui::ColorConvertU32ToFloat4(to_gui(theme_colour(ColourRole::NoFill)));
  ImGui::End();
  ImDrawData* draw_data = popup.gui->end_frame();
  popup.feeder->after_frame();
  if (auto uploaded = popup.gui_renderer->update_textures(*gfx, *popup.gui); !uploaded) return uploaded;

  auto begun = swapchain::begin_frame(*popup.swapchain, *gfx);
  if (!begun) return zem::fail(std::move(begun));
  if (*begun) {
    const swapchain::AcquiredFrame& f = **begun;
    const std::array<float, 4> clear = popup_clear_color(popup.translucent, theme_is_light());
    if (auto recorded = record_gui_pass(*gfx, *popup.gui_renderer, f, draw_data, clear); !recorded) return recorded;
    if (auto ended = swapchain::end_frame(*popup.swapchain, *gfx, f); !ended) return ended;
  }
  // A caret's blink asks again in half a second; only an immediate request
  // draws the next frame at once.
  if (const std::optional<double> delay = popup.gui->take_repaint()) {
    const auto later = at + std::chrono::duration_cast<FrameInstant::duration>(std::chrono::duration<double>(*delay));
    if (*delay <= 0.0) {
      popup.redraw = true;
    } else if (!popup.wake_at || later < *popup.wake_at) {
      popup.wake_at = later;
    }
  }
  const std::vector<const PopupSpec*> open = ui->open_popups();
  if (std::find(open.begin(), open.end(), popup.kind) == open.end()) schedule_.redraw = true;
  return {};
}

void EditorApp::popup_event(PopupWindow& popup, const SDL_Event& event) {
  if (popup.feeder->handle(event)) {
    popup.redraw = true;
    popup.took_input = true;
    popup.input_at = now();
  }
  switch (event.type) {
    case SDL_MOUSEMOTION:
      popup.cursor_x = event.motion.x;
      popup.cursor_y = event.motion.y;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        int w = 0, h = 0;
        SDL_Vulkan_GetDrawableSize(popup.window, &w, &h);
        popup.swapchain->requested_width = static_cast<std::uint32_t>(std::max(w, 0));
        popup.swapchain->requested_height = static_cast<std::uint32_t>(std::max(h, 0));
        popup.swapchain->needs_rebuild = true;
        popup.redraw = true;
      } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        popup.redraw = true;  // its marks tell that it holds the keyboard now
      } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        ui->close_popup(*popup.kind, state);
        popup.redraw = true;
      }
      break;
    default:
      break;
  }
}

}  // namespace zem_editor
