// The viewer's PNG and JPEG readers (see pela_png_reader.h).  The stb_image copy compiled
// here is patched at build time (patches/stb); the image layer keeps its own unpatched copy.
#include "pela_png_reader.h"

#include <climits>

namespace
{
  // Both variables are per thread, so decodes running at once on different threads cannot mix
  // their facts or their CMYK requests.
  thread_local pela_png_facts_s t_facts;
  thread_local bool             t_cmykWanted = false;
}

pela_png_facts_s& PELA_PNG_Facts (void)
{
  return t_facts;
}

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <pela_stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// This and the next two functions store what the reader meets into t_facts. Nothing here clears a
// flag, so one set by an earlier PNG on the thread stays until the facts are reset through
// PELA_PNG_Facts.
static void pela_stbi_png_srgb_seen (void)
{
  t_facts.srgb_seen = true;
}

static void pela_stbi_png_cicp (const stbi_uc cicp [4])
{
  t_facts.cicp_seen = true;
  for (int i = 0; i < 4; ++i)
    t_facts.cicp [i] = cicp [i];
}

static void pela_stbi_png_depth (int depth)
{
  t_facts.bit_depth = depth;
}

static int pela_stbi_jpeg_take_cmyk (int can_answer)
{
  // The request can only be withdrawn here, never raised. Once can_answer is 0 it stays off, and
  // PELA_JPEG_DecodeRGBA then reports that the samples are not stored CMYK.
  t_cmykWanted = t_cmykWanted && can_answer != 0;
  return t_cmykWanted ? 1 : 0;
}

bool PELA_PNG_ProbeFloat (const uint8_t* data, size_t size, std::string& failure)
{
  failure.clear ();
  // stb_image takes the length as an int, so a larger buffer is refused before the cast could
  // change its size.
  if (data == nullptr || size == 0 || size > size_t (INT_MAX))
  {
    failure = "no data";
    return false;
  }
  int w = 0, h = 0, n = 0;
  stbi__g_failure_reason = nullptr;  // this thread's last reason is not this decode's
  // The last argument forces four channels whatever the file holds; n receives the file's own
  // count, which is not used.
  float* pixels = stbi_loadf_from_memory (data, int (size), &w, &h, &n, 4);
  if (pixels == nullptr)
  {
    const char* reason = stbi_failure_reason ();
    failure = reason != nullptr ? reason : "unknown";
    return false;
  }
  stbi_image_free (pixels);
  return true;
}

bool PELA_JPEG_ReadInfo (const uint8_t* data, size_t size, int& width, int& height, int& components)
{
  if (data == nullptr || size == 0 || size > size_t (INT_MAX))
    return false;
  return stbi_info_from_memory (data, int (size), &width, &height, &components) != 0;
}

uint8_t* PELA_JPEG_DecodeRGBA (const uint8_t* data, size_t size, int& width, int& height, bool& cmyk,
                               std::string& failure)
{
  failure.clear ();
  if (data == nullptr || size == 0 || size > size_t (INT_MAX))
  {
    // The early return drops the request as well, so cmyk never comes back true without pixels.
    t_cmykWanted = false;
    cmyk = false;
    failure = "no data";
    return nullptr;
  }
  int n = 0;
  stbi__g_failure_reason = nullptr;
  t_cmykWanted = cmyk;
  stbi_uc* pixels = stbi_load_from_memory (data, int (size), &width, &height, &n, 4);
  // The answer must be read before the next line clears the request. The clearing is needed on
  // failure too, or the request would carry over to the next JPEG read on this thread.
  cmyk = pixels != nullptr && t_cmykWanted;
  t_cmykWanted = false;
  if (pixels == nullptr)
  {
    const char* reason = stbi_failure_reason ();
    failure = reason != nullptr ? reason : "unknown";
  }
  return pixels;
}

void PELA_JPEG_Free (uint8_t* pixels)
{
  stbi_image_free (pixels);
}
