// Reading a label off a captured frame: the label is drawn, in this process, with the
// product's own text font at its own size (the glyphs the product's atlas holds, placed
// by their advances), and compared with the ink of a line of the screen.  A line reads
// as the label whose ink covers the same pixels: the two inks' overlap (twice their
// common pixels over the sum of both) at the best placement within a few pixels.  Ink is
// what differs from the background by more than half the line's strongest contrast, so
// the text's colour and the background's do not matter.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace ovtest
{
  // A label as the product's text font draws it: coverage 0..255, one byte per pixel, and
  // the box of its ink (coverage above half).
  struct TextInk_s
  {
    std::string          text;
    int                  width = 0, height = 0;
    std::vector<uint8_t> coverage;
    int                  inkLeft = 0, inkTop = 0, inkRight = -1, inkBottom = -1;
    int                  spaceWidth = 0;  // the font's space, for the gap after a word
    bool ink (int x, int y) const { return coverage [static_cast<size_t> (y) * width + x] > 127; }
  };
  TextInk_s DrawnTextInk (const std::string& utf8);

  // How well the screen's ink inside area (the line's rows, from where its text may start
  // to its end) reads as the text: 0..1, at the best placement of the text's ink within
  // area's left edge and 2 pixels right of it, and anywhere down the area's rows.  Ink
  // the text does not have in the space after it counts against it, so a longer label
  // that starts with the same word does not read as the shorter one.
  float TextMatch (const Screenshot& shot, const RECT& area, const uint8_t* background, const TextInk_s& text);

  // The label (index into labels) that area reads as, the best match of at least
  // minimum; -1 when none reaches it.  best, when given, receives the best match.
  int ReadLabel (const Screenshot& shot, const RECT& area, const uint8_t* background,
                 const std::vector<TextInk_s>& labels, float minimum = 0.75f, float* best = nullptr);
}
