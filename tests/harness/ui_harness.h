// A headless UI-library context for frame-by-frame tests, configured as the programs
// configure theirs (NARO_ImGui_Configure: navigation, font texture format, ...) but with no
// layout file: a display size, the default font or a shared atlas, the platform's and
// renderer's capability flags with no renderer (textures are never uploaded), and keys and
// the mouse fed as the platform layer feeds them.  The context is the current one while
// the harness lives; the one that was current before comes back afterwards.
#pragma once

#include <functional>
#include <initializer_list>

#include <imgui.h>
#include <imgui_internal.h>

#include "utility/naro_imgui/naro_imgui_config.h"

namespace ovtest
{
  class UiHarness
  {
  public:
    explicit UiHarness (ImVec2 displaySize = ImVec2 (1000.0f, 975.0f), ImFontAtlas* sharedFonts = nullptr)
    {
      m_previous = ImGui::GetCurrentContext ();
      m_ctx = ImGui::CreateContext (sharedFonts);
      ImGui::SetCurrentContext (m_ctx);
      NARO_ImGui_Configure (NARO_ImGuiConfig_s { });
      ImGuiIO& io = ImGui::GetIO ();
      io.DisplaySize  = displaySize;
      io.DeltaTime    = 1.0f / 60.0f;
      io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos |
                         ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset |
                         ImGuiBackendFlags_RendererHasTextures;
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

    // The mouse, as the platform layer reports it; the events take effect in the next frame.
    static void MouseMove (ImVec2 pos) { ImGui::GetIO ().AddMousePosEvent (pos.x, pos.y); }
    static void MouseDown (ImGuiMouseButton button = ImGuiMouseButton_Left)
    {
      ImGui::GetIO ().AddMouseButtonEvent (button, true);
    }
    static void MouseUp (ImGuiMouseButton button = ImGuiMouseButton_Left)
    {
      ImGui::GetIO ().AddMouseButtonEvent (button, false);
    }

    // The centre of the item drawn last (call inside a frame, right after the item).
    static ImVec2 LastItemCentre (void)
    {
      const ImVec2 a = ImGui::GetItemRectMin (), b = ImGui::GetItemRectMax ();
      return ImVec2 ((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
    }

    // A click at pos over three frames of the body: the mouse moves there, goes down,
    // comes up.  The click lands in the last frame, as with a real mouse.
    void Click (ImVec2 pos, const std::function<void ()>& body, ImGuiMouseButton button = ImGuiMouseButton_Left)
    {
      MouseMove (pos);
      Frame (body);
      MouseDown (button);
      Frame (body);
      MouseUp (button);
      Frame (body);
    }

    // Moves the mouse over the area in steps, one frame of the body at each place, until
    // found () holds after a frame (the body notes what it found, e.g. the hovered id).
    // The place it was found, or false when the area holds nothing found.
    bool Seek (ImVec2 min, ImVec2 max, float step, const std::function<void ()>& body,
               const std::function<bool ()>& found, ImVec2* at)
    {
      for (float y = min.y; y <= max.y; y += step)
        for (float x = min.x; x <= max.x; x += step)
        {
          MouseMove (ImVec2 (x, y));
          Frame (body);
          if (found ())
          {
            *at = ImVec2 (x, y);
            return true;
          }
        }
      return false;
    }

    ImGuiContext* context (void) const { return m_ctx; }

  private:
    ImGuiContext* m_ctx      = nullptr;
    ImGuiContext* m_previous = nullptr;
  };
}
