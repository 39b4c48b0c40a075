// Progressive JPEGs built byte by byte for the preview tests: a frame, markers, and one
// first DC scan whose DC levels the test gives block by block.  Only DC data: enough for
// the preview decoder, which never reads AC scans.
#pragma once

#include "harness/pela_image_test_bytes.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace pela_test
{
  struct jpeg_component_s { uint8_t id, h, v, quant; };

  struct progressive_jpeg_s
  {
    uint8_t                       sof = 0xC2;
    uint16_t                      width = 16, height = 16;
    std::vector<jpeg_component_s> components = { { 1, 1, 1, 0 } };
    bool                          jfif = true;
    int                           adobe = -1;    // the APP14 transform byte, or none
    uint16_t                      restart = 0;
    uint16_t                      quant = 8;     // DC quantiser of table 0
    uint8_t                       al = 0;        // successive approximation low bit
    // The DC level (predictor value) of each block in scan order; the builder encodes the
    // differences, restarting at each interval.
    std::function<int32_t (size_t block)> level = [] (size_t) { return 0; };
    // When set, the DC difference of each block, as written (for predictors no real file
    // reaches).
    std::function<int32_t (size_t block)> difference;
    std::vector<bytes_t>          extra;         // segments after the frame header

    // The number of blocks in an interleaved scan of all components (or the one
    // component's own grid).
    size_t Blocks (size_t& mcus) const
    {
      int hMax = 1, vMax = 1;
      for (const jpeg_component_s& c : components)
      {
        hMax = std::max<int> (hMax, c.h);
        vMax = std::max<int> (vMax, c.v);
      }
      if (components.size () == 1)
      {
        const jpeg_component_s& c = components [0];
        mcus = ((size_t (c.v) * height + 8 * vMax - 1) / (8 * vMax)) * ((size_t (c.h) * width + 8 * hMax - 1) / (8 * hMax));
        return mcus;
      }
      mcus = ((width + 8 * hMax - 1) / (8 * hMax)) * ((height + 8 * vMax - 1) / (8 * vMax));
      size_t per = 0;
      for (const jpeg_component_s& c : components)
        per += size_t (c.h) * c.v;
      return mcus * per;
    }

    bytes_t Bytes (void) const
    {
      bytes_t j = { 0xFF, 0xD8 };
      if (jfif)
        Append (j, Segment (0xE0, { 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0 }));
      if (adobe >= 0)
        Append (j, Segment (0xEE, { 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, uint8_t (adobe) }));
      bytes_t dqt = { 0 };
      dqt.push_back (uint8_t (quant));
      dqt.resize (65, 1);
      if (quant > 255)
      {
        dqt = { 0x10 };
        Put16 (dqt, quant);
        dqt.resize (129, 0);
      }
      Append (j, Segment (0xDB, dqt));
      bytes_t sofData = { 8 };
      Put16 (sofData, height);
      Put16 (sofData, width);
      sofData.push_back (uint8_t (components.size ()));
      for (const jpeg_component_s& c : components)
        sofData.insert (sofData.end (), { c.id, uint8_t ((c.h << 4) | c.v), c.quant });
      Append (j, Segment (sof, sofData));
      // DC table 0: categories 0 to 16, each a 5-bit code equal to the category.
      bytes_t dht = { 0x00, 0, 0, 0, 0, 17 };
      dht.resize (17, 0);
      for (uint8_t s = 0; s <= 16; ++s)
        dht.push_back (s);
      Append (j, Segment (0xC4, dht));
      if (restart != 0)
      {
        bytes_t dri;
        Put16 (dri, restart);
        Append (j, Segment (0xDD, dri));
      }
      for (const bytes_t& e : extra)
        Append (j, e);
      bytes_t sos = { uint8_t (components.size ()) };
      for (const jpeg_component_s& c : components)
        sos.insert (sos.end (), { c.id, 0x00 });
      sos.insert (sos.end (), { 0, 0, al });
      Append (j, Segment (0xDA, sos));
      Append (j, Entropy ());
      j.insert (j.end (), { 0xFF, 0xD9 });
      return j;
    }

  private:
    struct writer_s
    {
      bytes_t  out;
      uint32_t acc = 0;
      int      count = 0;
      void Put (uint32_t value, int n)
      {
        for (int i = n - 1; i >= 0; --i)
        {
          acc = (acc << 1) | ((value >> i) & 1u);
          if (++count == 8)
            Byte ();
        }
      }
      void Byte (void)
      {
        out.push_back (uint8_t (acc));
        if (uint8_t (acc) == 0xFF)
          out.push_back (0);
        acc = 0;
        count = 0;
      }
      void Flush (void)
      {
        while (count != 0)
          Put (1, 1);
      }
    };

    bytes_t Entropy (void) const
    {
      size_t mcus = 0;
      const size_t blocks = Blocks (mcus);
      const size_t perMCU = blocks / std::max<size_t> (mcus, 1);
      writer_s w;
      std::vector<int32_t> predictor (components.size (), 0);
      size_t block = 0, marker = 0;
      for (size_t m = 0; m < mcus; ++m)
      {
        if (restart != 0 && m != 0 && m % restart == 0)
        {
          w.Flush ();
          w.out.insert (w.out.end (), { 0xFF, uint8_t (0xD0 + (marker++ & 7)) });
          std::fill (predictor.begin (), predictor.end (), 0);
        }
        size_t inMCU = 0;
        for (size_t ci = 0; ci < components.size () && inMCU < perMCU; ++ci)
        {
          const size_t n = components.size () == 1 ? 1 : size_t (components [ci].h) * components [ci].v;
          for (size_t b = 0; b < n; ++b, ++inMCU, ++block)
          {
            int32_t diff = 0;
            if (difference)
              diff = difference (block);
            else
            {
              diff = level (block) - predictor [ci];
              predictor [ci] = level (block);
            }
            const uint32_t magnitude = uint32_t (diff < 0 ? -diff : diff);
            int s = 0;
            while (s < 16 && (magnitude >> s) != 0)
              ++s;
            w.Put (uint32_t (s), 5);
            if (s != 0)
              w.Put (uint32_t (diff < 0 ? diff + (1 << s) - 1 : diff), s);
          }
        }
      }
      w.Flush ();
      return w.out;
    }
  };
}
