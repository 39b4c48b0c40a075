// The store's and the folder's pure rules: texture bytes, the keep plan, thumbnail
// victims, stepping offsets, the extension rule, the natural order and the path compare.
#include <gtest/gtest.h>

#include "store/pela_store_rules.h"

#include <climits>
#include <string>
#include <vector>

namespace
{
  // Only size, mips, slices and format are set. The other fields, such as usage and sample count,
  // stay zero, so the byte count under test cannot lean on them.
  D3D11_TEXTURE2D_DESC Desc (UINT w, UINT h, UINT mips, UINT array, DXGI_FORMAT format)
  {
    D3D11_TEXTURE2D_DESC d = { };
    d.Width = w; d.Height = h; d.MipLevels = mips; d.ArraySize = array; d.Format = format;
    return d;
  }
  // The ull suffix makes the shift 64 bits wide, so sums built on it, such as 8 * MiB, are 64-bit
  // as well.
  constexpr uint64_t MiB = 1ull << 20;
}

// Each level halves both sides, rounds down and stops at 1. For 5x3 that gives 15, 2 and 1 pixels,
// so 18 * 8 = 144 bytes. Block formats are counted by bits per pixel and not by whole blocks: 8x8
// in BC1 is 64 * 4 bits = 32 bytes, and a single BC1 pixel is 4 bits, rounded up to 1 byte. A
// count of 0 for mips or slices is taken as 1, which keeps the product from falling to zero.
TEST (PelaStoreRules, TextureBytesCountEveryMipAndSlice)
{
  struct { D3D11_TEXTURE2D_DESC desc; uint64_t bytes; const char* why; } cases [] = {
    { Desc (4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM),      64,  "one level, 4 bytes a pixel" },
    { Desc (4, 4, 0, 1, DXGI_FORMAT_R8G8B8A8_UNORM),      64,  "0 mip levels counts as one" },
    { Desc (4, 4, 3, 1, DXGI_FORMAT_R8G8B8A8_UNORM),      64 + 16 + 4, "4x4, 2x2, 1x1" },
    { Desc (5, 3, 3, 1, DXGI_FORMAT_R16G16B16A16_FLOAT),  (15 + 2 + 1) * 8, "odd sizes: 5x3, 2x1, 1x1" },
    { Desc (4, 4, 1, 6, DXGI_FORMAT_R8G8B8A8_UNORM),      64 * 6, "array slices multiply" },
    { Desc (4, 4, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM),      64, "0 slices counts as one" },
    { Desc (8, 8, 1, 1, DXGI_FORMAT_BC1_UNORM),           32,  "BC1: 4 bits a pixel" },
    { Desc (8, 8, 1, 1, DXGI_FORMAT_BC7_UNORM),           64,  "BC7: 8 bits a pixel" },
    { Desc (1, 1, 1, 1, DXGI_FORMAT_BC1_UNORM),           1,   "a part byte rounds up" },
    { Desc (1, 1, 1, 1, DXGI_FORMAT_UNKNOWN),             0,   "an unknown format has no size" },
    { Desc (1024, 1024, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT), 8 * MiB, "the analysis texture" },
  };
  for (const auto& c : cases)
    EXPECT_EQ (PELA_Store_TextureBytes (c.desc), c.bytes) << c.why;
}

// A plan lists the indices of kept images to give up until the new one fits. Only images of a
// lower importance than the newcomer qualify, so one of equal importance stays. When even that is
// not enough, fits is false and evict is empty, so nothing is lost for an image that cannot be
// kept anyway.
TEST (PelaStoreRules, KeepPlanEvictsOnlyLessImportantImages)
{
  const uint64_t B = PELA_STORE_IMAGE_BUDGET;
  // Sizes are fractions of the budget, so the cases hold for whatever budget the build has. The
  // whole is 512 parts: 300 kept and 300 new make 600 and need an eviction. In the case with three
  // kept images, 500 + 300 = 800 parts; dropping index 1 leaves 600, still too much, and dropping
  // index 2 leaves 400, so the previous image at index 0 survives.
  const uint64_t part = B / 512;  // "MiB" of the build's budget (1 MiB on x64)
  struct { std::vector<PELA_KeptImage_s> kept; uint64_t bytes; int importance; bool fits; std::vector<size_t> evict; const char* why; } cases [] = {
    { { { 300 * part, PELA_Importance_Shown } }, 300 * part, PELA_Importance_Next, false, { },
      "the shown image is never given up for a neighbour" },
    { { { 400 * part, PELA_Importance_Previous } }, 300 * part, PELA_Importance_Next, true, { 0 },
      "the previous image makes room for the next" },
    { { }, B, PELA_Importance_Shown, true, { }, "exactly the budget fits" },
    { { }, B + 1, PELA_Importance_Shown, false, { }, "one byte more never fits" },
    { { }, 0, PELA_Importance_Shown, false, { }, "an image without bytes is not kept" },
    { { { 400 * part, PELA_Importance_Other } }, 300 * part, PELA_Importance_Other, false, { },
      "an unimportant image evicts nothing" },
    { { { 100 * part, PELA_Importance_Previous }, { 200 * part, PELA_Importance_Other }, { 200 * part, PELA_Importance_Other } },
      300 * part, PELA_Importance_Shown, true, { 1, 2 }, "the least important class goes first, earliest first" },
    { { { 200 * part, PELA_Importance_Other }, { 300 * part, PELA_Importance_Previous } },
      300 * part, PELA_Importance_Shown, true, { 0, 1 }, "classes are given up one after the other" },
    { { { 100 * part, PELA_Importance_Other }, { 100 * part, PELA_Importance_Other } }, 400 * part, PELA_Importance_Next, true, { 0 },
      "only as many as needed" },
  };
  for (const auto& c : cases)
  {
    // The kept list is passed as const and the answer is a list of indices into it, so the indices
    // hold only as long as the caller's list keeps its order.
    const PELA_KeepPlan_s plan = PELA_Store_PlanKeep (c.kept, c.bytes, c.importance);
    EXPECT_EQ (plan.fits, c.fits) << c.why;
    EXPECT_EQ (plan.evict, c.evict) << c.why;
  }
}

// Each entry pairs a last-use number with a protected flag. The smallest number without protection
// is picked, so 1 is passed over for 9 when 1 is protected. The result is an index, and -1 means
// there is no victim, whether the list is empty or fully protected; callers must test for it
// before indexing.
TEST (PelaStoreRules, ThumbnailVictimIsTheLeastRecentUnprotected)
{
  EXPECT_EQ (PELA_Store_PickThumbnailVictim ({ { 5, false }, { 2, false }, { 2, false } }), 1) << "the earliest on a tie";
  EXPECT_EQ (PELA_Store_PickThumbnailVictim ({ { 1, true }, { 9, false } }), 1) << "a wished one stays";
  EXPECT_EQ (PELA_Store_PickThumbnailVictim ({ { 1, true } }), -1);
  EXPECT_EQ (PELA_Store_PickThumbnailVictim ({ }), -1);
}

// With loop the target wraps by the count, also below zero: from 0 by -2 in a list of 3 is -2,
// which must become 1, while C++'s % alone would leave -2. A target that lands on the active entry
// gives -1, as in a full circle of 3. INT_MIN is the exception that asks for the active entry
// itself.
TEST (PelaFolderRules, StepIndexWithAndWithoutLoop)
{
  struct { int count, active, offset; bool loop; int expected; const char* why; } cases [] = {
    { 0, -1, 1, true, -1, "empty list" },
    { 3, -1, 1, true, -1, "nothing active" },
    { 3, 1, 0, true, -1, "offset 0 is no neighbour" },
    { 1, 0, 1, true, -1, "the only entry is not its own neighbour" },
    { 1, 0, -1, false, -1, "the only entry, no loop" },
    { 1, 0, INT_MIN, false, 0, "INT_MIN names the active entry" },
    { 2, 0, 1, true, 1, "two, +1" },
    { 2, 0, -1, true, 1, "two, -1 wraps to the other" },
    { 2, 0, -1, false, -1, "two, -1 without loop" },
    { 2, 0, 2, true, -1, "two, +2 comes back to itself" },
    { 2, 1, 1, false, -1, "two, +1 from the last without loop" },
    { 3, 2, 1, true, 0, "three, +1 from the last wraps" },
    { 3, 2, 2, true, 1, "three, +2 from the last" },
    { 3, 0, -2, true, 1, "three, -2 from the first" },
    { 3, 0, -2, false, -1, "three, -2 from the first without loop" },
    { 3, 1, 1, false, 2, "three, +1 in the middle" },
    { 3, 1, -1, false, 0, "three, -1 in the middle" },
    { 3, 1, 2, false, -1, "three, +2 past the end" },
    { 3, 0, 3, true, -1, "a full circle" },
  };
  for (const auto& c : cases)
    EXPECT_EQ (PELA_Folder_StepIndex (c.count, c.active, c.offset, c.loop), c.expected) << c.why;
}

// A dot at the start of a name begins no extension, so a file called just .png is not an image.
// The extension keeps its case while the image test ignores it, and a stream name after a colon is
// cut off first.
TEST (PelaFolderRules, ExtensionsAsThePathLibraryDefinesThem)
{
  struct { const wchar_t* name; const wchar_t* ext; bool image; } cases [] = {
    { L".", L"", false },
    { L"..", L"", false },
    { L".hidden", L"", false },
    { L".png", L"", false },
    { L"a.", L".", false },
    { L"a.b.png", L".png", true },
    { L"photo.JPG", L".JPG", true },
    { L"x.png:stream", L".png", true },
    { L"notes.txt", L".txt", false },
    { L"noext", L"", false },
  };
  for (const auto& c : cases)
  {
    // The name is narrowed character by character for the message only, which works because the
    // names in this table are plain ASCII.
    EXPECT_EQ (PELA_Folder_NameExtension (c.name), c.ext) << std::string (c.name, c.name + wcslen (c.name));
    EXPECT_EQ (PELA_Folder_IsImageName (c.name), c.image) << std::string (c.name, c.name + wcslen (c.name));
  }
}

// Compared by characters, img10 would come before img2, since '1' sorts before '2'; digits are
// read as numbers instead. Equal names must give false both ways round, because a sort needs a
// strict order.
TEST (PelaFolderRules, NaturalOrderComparesNumbersByValue)
{
  EXPECT_TRUE  (PELA_Folder_NaturalLess (L"img2.png", L"img10.png"));
  EXPECT_FALSE (PELA_Folder_NaturalLess (L"img10.png", L"img2.png"));
  EXPECT_TRUE  (PELA_Folder_NaturalLess (L"a.png", L"B.png")) << "case does not decide";
  EXPECT_FALSE (PELA_Folder_NaturalLess (L"a.png", L"a.png"));
}

// The compare is a pure text rule: case is ignored, also beyond ASCII, but a short 8.3 name and
// its long form stay different. Callers have to bring both paths to the same form first.
TEST (PelaFolderRules, PathsCompareAsTheFileSystemComparesNames)
{
  struct { const wchar_t* a; const wchar_t* b; bool same; const char* why; } cases [] = {
    { L"C:\\f\\b.png",          L"C:\\f\\b.png",            true,  "the same path" },
    { L"C:\\f\\b.png",          L"C:\\f\\B.PNG",            true,  "the name in another case" },
    { L"C:\\F\\Picture B.png",  L"c:\\f\\PICTURE b.PNG",    true,  "case anywhere in the path" },
    { L"C:\\f\\\u00e9t\u00e9.png", L"C:\\f\\\u00c9T\u00c9.PNG", true, "letters beyond ASCII" },
    { L"C:\\f\\stra\u00dfe.png", L"C:\\f\\STRASSE.png",     false, "ordinal: no language's rule makes the sharp s SS" },
    { L"C:\\f\\b.png",          L"C:\\f\\b.png.bak",        false, "a longer name" },
    { L"C:\\f\\b.png",          L"C:\\f\\c.png",            false, "another name" },
    { L"C:\\f\\b.png",          L"C:\\g\\b.png",            false, "another folder" },
    { L"C:\\f\\BPICTU~1.PNG",   L"C:\\f\\b picture.png",    false, "a short name matches only once taken to its long form" },
    { L"C:\\f\\b.png",          L"",                        false, "no path" },
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ (PELA_Folder_SamePath (c.a, c.b), c.same) << c.why;
    // The swapped call catches a compare that stops at the end of its first argument, which would
    // take b.png and b.png.bak for the same file in one direction.
    EXPECT_EQ (PELA_Folder_SamePath (c.b, c.a), c.same) << c.why << " (the other way round)";
  }
}
