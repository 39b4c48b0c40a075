// The image store's and the folder's decision rules (see pela_store_rules.h).
#include "pela_store_rules.h"

#include "decode/pela_image_formats.h"

#include "utility/ov_image/ov_image_core.h"

#include <shlwapi.h>

#include <algorithm>
#include <climits>
#include <filesystem>

// Each decision here works only on the values passed in, and nothing is remembered between calls.
// The store's functions size a texture, plan evictions and pick a thumbnail, while the folder's
// step through a listing and judge its names. Plans and picks come back as indices into the
// caller's own vector, so they must be applied before that vector is reordered.
uint64_t PELA_Store_TextureBytes (const D3D11_TEXTURE2D_DESC& desc)
{
  const uint64_t bpp  = DirectX::BitsPerPixel (desc.Format);
  const uint32_t mips = std::max (1u, desc.MipLevels);
  uint64_t sum = 0;
  for (uint32_t m = 0; m < mips; ++m)
  {
    // Shifting a 32-bit value by 32 or more is undefined, so such levels count as 1 x 1. At 32
    // bits per pixel, 5x3 with three mips gives 5x3, 2x1 and 1x1: 60 + 8 + 4 = 72 bytes.
    const uint64_t w = std::max<uint64_t> (1, m < 32 ? desc.Width  >> m : 0);
    const uint64_t h = std::max<uint64_t> (1, m < 32 ? desc.Height >> m : 0);
    sum += (w * h * bpp + 7) / 8;
  }
  return sum * std::max (1u, desc.ArraySize);
}

PELA_KeepPlan_s PELA_Store_PlanKeep (const std::vector<PELA_KeptImage_s>& kept, uint64_t bytes, int importance,
                                     uint64_t budget)
{
  PELA_KeepPlan_s plan;
  if (bytes == 0 || bytes > budget)
    return plan;

  std::vector<bool> gone (kept.size (), false);
  auto total = [&] {
    uint64_t t = 0;
    for (size_t k = 0; k < kept.size (); ++k)
      if (! gone [k])
        t += kept [k].bytes;
    return t;
  };
  // Only strictly less important images make room, the least important class first and,
  // within the classes given up, the earliest kept first.
  for (int i = 0; i < importance; ++i)
  {
    uint64_t t = total ();
    if (t + bytes <= budget)
      break;
    uint64_t low = 0;
    for (size_t k = 0; k < kept.size (); ++k)
      if (! gone [k] && kept [k].importance <= i)
        low += kept [k].bytes;
    // When giving up every class up to i is not enough, nothing is marked yet and the next class
    // joins the candidates. With budget 100, kept 60 (class 1) then 30 (class 0), and a new 50 of
    // class 2, class 0 alone leaves 110. Class 1 then joins, and evicting index 0 suffices, so the
    // class 0 image stays.
    if (t - low + bytes > budget)
    {
      if (i + 1 >= importance)
        break;
      continue;
    }
    for (size_t k = 0; k < kept.size () && t + bytes > budget; ++k)
      if (! gone [k] && kept [k].importance <= i)
      {
        gone [k] = true;
        t -= kept [k].bytes;
        plan.evict.push_back (k);
      }
  }
  plan.fits = total () + bytes <= budget;
  plan.refused_by_budget = ! plan.fits;
  if (! plan.fits)
    plan.evict.clear ();  // nothing is given up for an image that is not kept after all
  return plan;
}

int PELA_Store_PickThumbnailVictim (const std::vector<PELA_ThumbUse_s>& thumbs)
{
  int best = -1;
  for (size_t i = 0; i < thumbs.size (); ++i)
    if (! thumbs [i].protected_ && (best < 0 || thumbs [i].last_use < thumbs [best].last_use))
      best = static_cast<int> (i);
  return best;
}

int PELA_Folder_StepIndex (int count, int active, int offset, bool loop)
{
  if (count <= 0 || active < 0 || active >= count || offset == 0)
    return -1;
  // Negating INT_MIN would overflow, so it is caught before the sign is removed below.
  if (offset == INT_MIN)
    return active;
  const int dir = offset > 0 ? 1 : -1;
  int steps = offset > 0 ? offset : -offset;
  int at = active;
  // With "Loop", count 5, active 4 and offset 2 walk 4, 0, 1. Count 3, active 0 and offset 3 come
  // back to 0 and give -1, so the walk takes at most count steps.
  while (steps-- > 0)
  {
    at += dir;
    if (at >= count || at < 0)
    {
      if (! loop)
        return -1;
      at = at < 0 ? count - 1 : 0;
    }
    if (at == active)
      return -1;  // no entry is its own neighbour
  }
  return at;
}

std::wstring PELA_Folder_NameExtension (const std::wstring& name)
{
  // A colon starts an alternate data stream: it is not part of the name.
  const std::wstring bare = name.substr (0, name.find (L':'));
  try
  {
    return std::filesystem::path (bare).extension ().wstring ();
  }
  catch (const std::exception&)
  {
    return std::wstring ();
  }
}

bool PELA_Folder_IsImageName (const std::wstring& name)
{
  const std::wstring ext = PELA_Folder_NameExtension (name);
  return ! ext.empty () && PELA_Image_IsSupportedExtension (ext);
}

bool PELA_Folder_NaturalLess (const std::wstring& a, const std::wstring& b)
{
  return StrCmpLogicalW (a.c_str (), b.c_str ()) < 0;
}

bool PELA_Folder_SamePath (const std::wstring& a, const std::wstring& b)
{
  // Only characters are compared: slashes and relative parts are not normalised here.
  return CompareStringOrdinal (a.c_str (), int (a.size ()), b.c_str (), int (b.size ()), TRUE) == CSTR_EQUAL;
}
