// The renderer benchmark's scene, shared with the renderer tests that read it back: about
// 100 000 vertices in 200 draw commands over a 1920 x 1080 display, sampling one 64 x 64
// RGBA32 texture (the only format the UI library's own back end takes).
#pragma once

#include <imgui.h>

namespace ovtest
{
  struct renderer_scene_s
  {
    static constexpr int   kCommands        = 200;
    static constexpr int   kQuadsPerCommand = 125;  // 4 vertices each: 100 000 vertices in all
    static constexpr float kWidth = 1920.0f, kHeight = 1080.0f;

    ImDrawList               list { nullptr };
    ImDrawData               data;
    ImVector<ImTextureData*> textures;
    ImTextureData*           texture = nullptr;  // the caller's to destroy and delete

    // Fills the list, the texture (status want-create) and the draw data.
    void Build (void)
    {
      texture = IM_NEW (ImTextureData) ();
      texture->Create (ImTextureFormat_RGBA32, 64, 64);
      for (int i = 0; i < 64 * 64 * 4; ++i)
        texture->Pixels [i] = static_cast<unsigned char> (i * 7);
      texture->SetStatus (ImTextureStatus_WantCreate);
      textures.push_back (texture);
      for (int c = 0; c < kCommands; ++c)
      {
        // 16-bit indices: each command counts its vertices from its own offset.
        ImDrawCmd cmd;
        cmd.ClipRect  = ImVec4 (0, 0, kWidth, kHeight);
        cmd.TexRef    = texture->GetTexRef ();
        cmd.VtxOffset = static_cast<unsigned> (list.VtxBuffer.Size);
        cmd.IdxOffset = static_cast<unsigned> (list.IdxBuffer.Size);
        cmd.ElemCount = kQuadsPerCommand * 6;
        for (int q = 0; q < kQuadsPerCommand; ++q)
        {
          const float x = static_cast<float> ((c * 37 + q * 13) % 1900), y = static_cast<float> ((c * 5 + q * 17) % 1060);
          const ImU32 col = IM_COL32 (40 + q % 200, 90 + c % 150, 200, 230);
          list.VtxBuffer.push_back ({ ImVec2 (x, y), ImVec2 (0, 0), col });
          list.VtxBuffer.push_back ({ ImVec2 (x + 18, y), ImVec2 (1, 0), col });
          list.VtxBuffer.push_back ({ ImVec2 (x + 18, y + 18), ImVec2 (1, 1), col });
          list.VtxBuffer.push_back ({ ImVec2 (x, y + 18), ImVec2 (0, 1), col });
          for (unsigned i : { 0u, 1u, 2u, 0u, 2u, 3u })
            list.IdxBuffer.push_back (static_cast<ImDrawIdx> (q * 4 + i));
        }
        list.CmdBuffer.push_back (cmd);
      }
      data.Valid = true;
      data.CmdLists.push_back (&list);
      data.CmdListsCount = 1;
      data.TotalVtxCount = list.VtxBuffer.Size;
      data.TotalIdxCount = list.IdxBuffer.Size;
      data.DisplaySize = ImVec2 (kWidth, kHeight);
      data.FramebufferScale = ImVec2 (1, 1);
      data.OwnerViewport = ImGui::GetMainViewport ();
      data.Textures = &textures;
    }
  };
}
