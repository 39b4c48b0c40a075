// A headless UI-library context for frame-by-frame tests: a display size, the default
// font, no renderer (textures are never uploaded), and keys fed as the platform layer
// feeds them.  The context is the current one while the harness lives; the one that was
// current before comes back afterwards.
#pragma once

#include <functional>
#include <initializer_list>

#include <imgui.h>
#include <imgui_internal.h>

namespace ovtest
{
  class UiHarness
  {
  public:
    explicit UiHarness (ImVec2 displaySize = ImVec2 (1000.0f, 975.0f))
    {
      m_previous = ImGui::GetCurrentContext ();
      m_ctx = ImGui::CreateContext ();
      ImGui::SetCurrentContext (m_ctx);
      ImGuiIO& io = ImGui::GetIO ();
      io.DisplaySize  = displaySize;
      io.DeltaTime    = 1.0f / 60.0f;
      io.IniFilename  = nullptr;
      io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_HasGamepad;
    }
    ~UiHarness (void)
    {
      ImGui::DestroyContext (m_ctx);
      ImGui::SetCurrentContext (m_previous);
    }
    UiHarness (const UiHarness&) = delete;
    UiHarness& operator= (const UiHarness&) = delete;

    // One frame: new frame, the body, render.
    void Frame (const std::function<void ()>& body)
    {
      ImGui::NewFrame ();
      body ();
      ImGui::Render ();
    }

    // A key going down with the modifiers held; the modifiers stay down until Release.
    static void Press (ImGuiKey key, std::initializer_list<ImGuiKey> modifiers = { })
    {
      ImGuiIO& io = ImGui::GetIO ();
      for (ImGuiKey m : modifiers)
        io.AddKeyEvent (m, true);
      io.AddKeyEvent (key, true);
    }
    static void Release (ImGuiKey key, std::initializer_list<ImGuiKey> modifiers = { })
    {
      ImGuiIO& io = ImGui::GetIO ();
      io.AddKeyEvent (key, false);
      for (ImGuiKey m : modifiers)
        io.AddKeyEvent (m, false);
    }

    // The mouse moved to pos (takes effect at the next frame).
    static void MoveMouse (ImVec2 pos) { ImGui::GetIO ().AddMousePosEvent (pos.x, pos.y); }
    // A left click at pos: one frame with the button down, one with it up.
    void Click (ImVec2 pos, const std::function<void ()>& body)
    {
      MoveMouse (pos);
      Frame (body);
      ImGui::GetIO ().AddMouseButtonEvent (ImGuiMouseButton_Left, true);
      Frame (body);
      ImGui::GetIO ().AddMouseButtonEvent (ImGuiMouseButton_Left, false);
      Frame (body);
    }

    ImGuiContext* context (void) const { return m_ctx; }

  private:
    ImGuiContext* m_ctx      = nullptr;
    ImGuiContext* m_previous = nullptr;
  };
}
