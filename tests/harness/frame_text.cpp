/*
 * Recognises a label in a screenshot by drawing the candidate texts in memory and comparing
 * shapes. DrawnTextInk composes a text from the product's font atlas into a coverage bitmap and
 * finds the box round its ink. TextMatch slides that box over a screen area and scores the best
 * overlap from 0 to 1. ReadLabel does this for a list of texts and picks the highest score. Only
 * contrast with the background counts, so the text's own colour need not be known.
 */
#include "harness/frame_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <imgui.h>
#include <imgui_internal.h>

#include "harness/ui_driver.h"
#include "harness/ui_harness.h"
#include "utility/naro_imgui/naro_imgui_fonts.h"

namespace ovtest
{
  namespace
  {
    // Brightness from 0 to 255 in whole numbers; the weights add up to 1000.
    int Luma (const uint8_t* p) { return (p [0] * 299 + p [1] * 587 + p [2] * 114) / 1000; }

    // The atlas texel's coverage (0 outside the glyph's rectangle).
    float Texel (const ImTextureData& tex, const ImFontAtlasRect& r, int u, int v)
    {
      // Filtering reads one texel past the edges; zero there keeps neighbouring glyphs in the
      // atlas from bleeding in.
      if (u < 0 || v < 0 || u >= r.w || v >= r.h)
        return 0.0f;
      const size_t i = static_cast<size_t> (r.y + v) * tex.Width + (r.x + u);
      // An Alpha8 atlas has one byte per texel; otherwise there are four, with the coverage in the
      // last.
      return tex.Format == ImTextureFormat_Alpha8 ? tex.Pixels [i] : tex.Pixels [i * 4 + 3];
    }
  }

  TextInk_s DrawnTextInk (const std::string& utf8)
  {
    TextInk_s out;
    out.text = utf8;
    ImFontAtlas* atlas = UiProductFonts ();
    UiHarness    ui (ImVec2 (800.0f, 600.0f), atlas);
    ImFont*      font  = atlas->Fonts [0];
    ImFontBaked* baked = font->GetFontBaked (NARO_FONT_TEXT_SIZE);

    // The glyphs first (baking one may move the others in the atlas), then their places:
    // the product's text starts at a whole pixel and moves on by each glyph's advance.
    std::vector<const ImFontGlyph*> glyphs;
    // The decoder returns the number of bytes it used, which moves s to the next character.
    for (const char* s = utf8.c_str (); *s != '\0';)
    {
      unsigned int c = 0;
      s += ImTextCharFromUtf8 (&c, s, nullptr);
      glyphs.push_back (baked->FindGlyph (static_cast<ImWchar> (c)));
    }
    if (const ImFontGlyph* space = baked->FindGlyph (' '))
      out.spaceWidth = static_cast<int> (std::lround (space->AdvanceX));
    const float margin = 2.0f;
    float width = margin * 2.0f;
    for (const ImFontGlyph* g : glyphs)
      width += g != nullptr ? g->AdvanceX : 0.0f;
    // The extra pixels leave room for glyphs that reach past their advance or line: advances
    // adding up to 18 give 4 + 18 + 2 = 24 columns.
    out.width  = static_cast<int> (std::ceil (width)) + 2;
    out.height = static_cast<int> (std::ceil (baked->Size)) + 6;
    out.coverage.assign (static_cast<size_t> (out.width) * out.height, 0);

    const ImTextureData& tex = *atlas->TexData;
    float x = margin;
    for (const ImFontGlyph* g : glyphs)
    {
      if (g == nullptr)
        continue;
      ImFontAtlasRect r;
      if (g->Visible && g->PackId >= 0 && atlas->GetCustomRect (g->PackId, &r))
      {
        // As the renderer fills the glyph's quad: each pixel centre inside it takes the
        // texture's coverage there, filtered between the four nearest texels.
        const float x0 = x + g->X0, y0 = margin + g->Y0, x1 = x + g->X1, y1 = margin + g->Y1;
        for (int py = std::max (0, static_cast<int> (std::floor (y0))); py < std::min (out.height, static_cast<int> (std::ceil (y1))); ++py)
          for (int px = std::max (0, static_cast<int> (std::floor (x0))); px < std::min (out.width, static_cast<int> (std::ceil (x1))); ++px)
          {
            // The far edges are exclusive, so a pixel centre on the border of two touching quads
            // is taken once.
            const float cx = px + 0.5f, cy = py + 0.5f;
            if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1)
              continue;
            // Texel centres lie at halves, hence the -0.5: with an 8-pixel quad at x0 = 2 and 8
            // texels, pixel 2 has its centre at 2.5 and gives u = 0, exactly the first texel.
            const float u = (cx - x0) * r.w / (x1 - x0) - 0.5f, v = (cy - y0) * r.h / (y1 - y0) - 0.5f;
            const int   iu = static_cast<int> (std::floor (u)), iv = static_cast<int> (std::floor (v));
            const float fu = u - iu, fv = v - iv;
            const float c = (Texel (tex, r, iu, iv) * (1 - fu) + Texel (tex, r, iu + 1, iv) * fu) * (1 - fv) +
                            (Texel (tex, r, iu, iv + 1) * (1 - fu) + Texel (tex, r, iu + 1, iv + 1) * fu) * fv;
            uint8_t& dst = out.coverage [static_cast<size_t> (py) * out.width + px];
            // Where two glyphs overlap, the stronger coverage stays instead of the sum.
            dst = std::max<uint8_t> (dst, static_cast<uint8_t> (std::lround (std::min (c, 255.0f))));
          }
      }
      // Also reached by glyphs that draw nothing, such as a space, which still move the text on.
      x += g->AdvanceX;
    }

    for (int y = 0; y < out.height; ++y)
      for (int xx = 0; xx < out.width; ++xx)
        if (out.ink (xx, y))
        {
          // A right edge left of the left edge means no ink so far; the first ink pixel then sets
          // all four sides. TextMatch uses the same test to turn away a blank text.
          if (out.inkRight < out.inkLeft)
          {
            out.inkLeft = out.inkRight = xx;
            out.inkTop = out.inkBottom = y;
          }
          out.inkLeft   = std::min (out.inkLeft, xx);
          out.inkRight  = std::max (out.inkRight, xx);
          out.inkTop    = std::min (out.inkTop, y);
          out.inkBottom = std::max (out.inkBottom, y);
        }
    return out;
  }

  float TextMatch (const Screenshot& shot, const RECT& area, const uint8_t* background, const TextInk_s& text)
  {
    if (text.inkRight < text.inkLeft)
      return 0.0f;
    // Two columns more on the left, because the text is also tried up to two pixels left of the
    // area.
    const LONG left = std::max<LONG> (area.left - 2, 0), right = std::min<LONG> (area.right, shot.width);
    const LONG top = std::max<LONG> (area.top, 0), bottom = std::min<LONG> (area.bottom, shot.height);
    if (right <= left || bottom <= top)
      return 0.0f;
    const int bg = Luma (background);
    int strongest = 0;
    for (LONG y = top; y < bottom; ++y)
      for (LONG x = left; x < right; ++x)
        strongest = std::max (strongest, std::abs (Luma (shot.at (x, y)) - bg));
    // Too little contrast counts as an empty area; otherwise the relative threshold below would
    // turn faint noise into ink.
    if (strongest < 40)
      return 0.0f;
    const auto screenInk = [&] (LONG x, LONG y) {
      // Ink differs from the background by more than half the strongest difference: above 100 when
      // that is 200. The absolute value serves both light and dark text.
      return x >= left && x < right && y >= top && y < bottom && std::abs (Luma (shot.at (x, y)) - bg) * 2 > strongest;
    };

    const int inkW = text.inkRight - text.inkLeft + 1, inkH = text.inkBottom - text.inkTop + 1;
    float best = 0.0f;
    // Tries five columns, and rows from two above the area to two below it. Ink pushed outside
    // finds no partner on the screen and lowers the score.
    for (LONG at = area.left - 2; at <= area.left + 2; ++at)
      for (LONG rowTop = top - 2; rowTop + inkH <= bottom + 2; ++rowTop)
      {
        // The window compared: the text's ink box, a pixel round it, and the space after it.
        int both = 0, textInk = 0, shotInk = 0;
        // The strip after the text exposes longer words: "Save" tried on "Saved" meets the ink of
        // the d there and scores lower.
        for (LONG y = rowTop - 1; y <= rowTop + inkH; ++y)
          for (LONG x = at - 1; x <= at + inkW + text.spaceWidth; ++x)
          {
            // Converts the screen position to the text's bitmap, with the ink box's corner lying
            // on at, rowTop.
            const int tx = static_cast<int> (x - at) + text.inkLeft, ty = static_cast<int> (y - rowTop) + text.inkTop;
            const bool t = tx >= 0 && ty >= 0 && tx < text.width && ty < text.height && text.ink (tx, ty);
            const bool s = screenInk (x, y);
            textInk += t;
            shotInk += s;
            both += t && s;
          }
        // Twice the shared ink over the sum of both inks: 90 and 110 pixels with 80 in common give
        // 160 / 200 = 0.8, and identical shapes give 1.
        if (textInk + shotInk > 0)
          best = std::max (best, 2.0f * both / static_cast<float> (textInk + shotInk));
      }
    return best;
  }

  int ReadLabel (const Screenshot& shot, const RECT& area, const uint8_t* background,
                 const std::vector<TextInk_s>& labels, float minimum, float* best)
  {
    int   found = -1;
    float top   = 0.0f;
    for (size_t i = 0; i < labels.size (); ++i)
    {
      const float m = TextMatch (shot, area, background, labels [i]);
      // Strictly greater, so the earlier label wins a tie and a score of 0 selects none.
      if (m > top)
      {
        top   = m;
        found = static_cast<int> (i);
      }
    }
    // Reported even below minimum, so a caller can tell how close a rejected label came.
    if (best != nullptr)
      *best = top;
    return top >= minimum ? found : -1;
  }
}
