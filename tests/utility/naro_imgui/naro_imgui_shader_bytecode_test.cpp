// The embedded viewer pixel shaders are containers Direct3D on Windows accepts: the
// checksum matches the contents (Wine never checks it, so only this test would notice a
// wrong one) and the program chunk is shader model 5.0 in SHEX or 4.0 in SHDR, as each
// feature level needs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <utility/naro_imgui/naro_imgui_dxbc.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>

TEST (NaroImGuiShaderBytecode, ViewerShadersAreSignedContainersOfTheirModel)
{
  const struct { const void* (*get) (size_t*); const char* tag; uint32_t version; const char* name; } shaders [] = {
    { NARO_ImGui_DX11_ViewerPixelShader,   "SHEX", 0x50, "ps_5_0" },   // pixel shaders are type 0
    { NARO_ImGui_DX11_ViewerPixelShader40, "SHDR", 0x40, "ps_4_0" },
  };
  for (const auto& s : shaders)
  {
    size_t size = 0;
    const uint8_t* code = static_cast<const uint8_t*> (s.get (&size));
    size_t off = 0;
    uint32_t version = 0;
    ASSERT_TRUE (NARO_DXBC_FindProgram (code, size, &off, &version)) << s.name;
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (code + off), 4), s.tag) << s.name;
    EXPECT_EQ (version, s.version) << s.name;
    uint32_t sum [4];
    NARO_DXBC_Checksum (code, size, sum);
    EXPECT_EQ (std::memcmp (sum, code + 4, 16), 0) << s.name << ": the container checksum";
  }
}

TEST (NaroImGuiShaderBytecode, MalformedContainersAreRefused)
{
  size_t size = 0;
  const uint8_t* code = static_cast<const uint8_t*> (NARO_ImGui_DX11_ViewerPixelShader40 (&size));
  std::string copy (reinterpret_cast<const char*> (code), size);
  auto* data = reinterpret_cast<uint8_t*> (copy.data ());
  size_t off = 0;
  uint32_t version = 0;
  EXPECT_FALSE (NARO_DXBC_FindProgram (data, size - 1, &off, &version)) << "size field disagrees";
  const uint32_t chunks = 0x40000000u;
  std::memcpy (data + 28, &chunks, 4);
  EXPECT_FALSE (NARO_DXBC_FindProgram (data, size, &off, &version)) << "chunk table past the end";
  EXPECT_FALSE (NARO_DXBC_MarkModel5 (data, size));
}
