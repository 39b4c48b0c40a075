// Writes Steam app-info caches for tests and benchmarks: the single file appinfo.vdf in
// versions 0x27, 0x28 and 0x29 and the split files of version 0x2A, from a small tree
// description (apps -> sections -> text, 32-bit and 64-bit keys), plus deterministic
// pseudo-random apps.  Corruptions are done by the callers on the returned bytes; the
// offsets they need are returned alongside.
#pragma once

#include "random.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace appinfogen
{
  struct key_s
  {
    std::string name;
    uint8_t     type = 1;   // 1 text, 2 int32, 7 int64
    std::string text;
    int64_t     number = 0;
  };

  struct node_s
  {
    std::string         name;
    std::vector<key_s>  keys;
    std::vector<node_s> children;

    node_s& str (const std::string& n, const std::string& v) { keys.push_back ({ n, 1, v, 0 }); return *this; }
    node_s& i32 (const std::string& n, int32_t v)            { keys.push_back ({ n, 2, "", v }); return *this; }
    node_s& i64 (const std::string& n, int64_t v)            { keys.push_back ({ n, 7, "", v }); return *this; }
    // The child of that name, made when missing.
    node_s& sub (const std::string& n)
    {
      for (node_s& c : children)
        if (c.name == n)
          return c;
      children.push_back (node_s { n, { }, { } });
      return children.back ();
    }
    // A dotted path of children ("config.launch.0").
    node_s& at (const std::string& dotted)
    {
      node_s* n = this;
      size_t from = 0;
      for (;;)
      {
        const size_t dot = dotted.find ('.', from);
        n = &n->sub (dotted.substr (from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos)
          return *n;
        from = dot + 1;
      }
    }
  };

  struct app_s
  {
    uint32_t    id = 0;
    node_s      appinfo { "appinfo", { }, { } };
    std::string raw;        // when not empty: the root section's bytes as they are
  };

  inline void PutU32 (std::string& out, uint32_t v) { out.append (reinterpret_cast<const char*> (&v), 4); }
  inline void PutU64 (std::string& out, uint64_t v) { out.append (reinterpret_cast<const char*> (&v), 8); }
  inline void SetU32 (std::string& out, size_t at, uint32_t v) { std::memcpy (&out [at], &v, 4); }
  inline uint32_t GetU32 (const std::string& in, size_t at) { uint32_t v; std::memcpy (&v, &in [at], 4); return v; }

  // Names of one file's string table, in first-use order.
  class string_table_s
  {
  public:
    uint32_t index (const std::string& s)
    {
      auto [it, added] = m_index.try_emplace (s, static_cast<uint32_t> (m_list.size ()));
      if (added)
        m_list.push_back (s);
      return it->second;
    }
    const std::vector<std::string>& list (void) const { return m_list; }
    std::string bytes (void) const
    {
      std::string out;
      for (const std::string& s : m_list)
        out.append (s).push_back ('\0');
      return out;
    }
  private:
    std::map<std::string, uint32_t> m_index;
    std::vector<std::string>        m_list;
  };

  inline void PutName (std::string& out, const std::string& name, string_table_s* table)
  {
    if (table)
      PutU32 (out, table->index (name));
    else
      out.append (name).push_back ('\0');
  }

  inline void PutSection (std::string& out, const node_s& n, string_table_s* table)
  {
    out.push_back ('\0');
    PutName (out, n.name, table);
    for (const key_s& k : n.keys)
    {
      out.push_back (static_cast<char> (k.type));
      PutName (out, k.name, table);
      if (k.type == 1)
        out.append (k.text).push_back ('\0');
      else if (k.type == 2)
        PutU32 (out, static_cast<uint32_t> (k.number));
      else
        PutU64 (out, static_cast<uint64_t> (k.number));
    }
    for (const node_s& c : n.children)
      PutSection (out, c, table);
    out.push_back ('\x08');
  }

  // An app's root section: the "appinfo" subsection, then the root's own end.
  inline std::string RootBytes (const app_s& app, string_table_s* table)
  {
    if (! app.raw.empty ())
      return app.raw;
    std::string out;
    PutSection (out, app.appinfo, table);
    out.push_back ('\x08');
    return out;
  }

  struct single_layout_s
  {
    std::vector<size_t> entryOffsets;   // where each app entry starts
    size_t              tableOffset = 0; // 0x29 and above: the string table's count
  };

  // appinfo.vdf of a version (0x27, 0x28, 0x29 or any other byte).
  inline std::string SingleFile (uint8_t version, const std::vector<app_s>& apps, single_layout_s* layout = nullptr)
  {
    const bool withTable = version >= 0x29;
    const size_t filler  = version >= 0x28 ? 60 : 40;
    string_table_s table;
    std::string out;
    out.push_back (static_cast<char> (version));
    out.append ("DV\x07", 3);
    PutU32 (out, 1);
    if (withTable)
      PutU64 (out, 0);
    for (const app_s& a : apps)
    {
      if (layout)
        layout->entryOffsets.push_back (out.size ());
      const std::string root = RootBytes (a, withTable ? &table : nullptr);
      PutU32 (out, a.id);
      PutU32 (out, static_cast<uint32_t> (filler + root.size ()));
      out.append (filler, '\x11');
      out += root;
    }
    PutU32 (out, 0);
    if (withTable)
    {
      const uint64_t offset = out.size ();
      std::memcpy (&out [8], &offset, 8);
      if (layout)
        layout->tableOffset = offset;
      PutU32 (out, static_cast<uint32_t> (table.list ().size ()));
      out += table.bytes ();
    }
    // Small caches are padded so they pass the reader's minimum size.
    if (out.size () < 76)
      out.append (76 - out.size (), '\0');
    return out;
  }

  struct split_layout_s
  {
    size_t indexStart = 44;
    std::vector<size_t> indexEntries;   // where each index entry starts
  };

  // One appinfo_*.vdf of version 0x2A.
  inline std::string SplitFile (const std::vector<app_s>& apps, split_layout_s* layout = nullptr)
  {
    string_table_s table;
    std::string index, data;
    for (const app_s& a : apps)
    {
      const std::string root = RootBytes (a, &table);
      if (layout)
        layout->indexEntries.push_back (44 + index.size ());
      PutU32 (index, a.id);
      PutU32 (index, static_cast<uint32_t> (data.size ()));
      PutU32 (index, static_cast<uint32_t> (20 + root.size ()));
      PutU32 (index, 0);
      data.append (20, '\x22');
      data += root;
    }
    const std::string strings = table.bytes ();
    std::string out;
    PutU32 (out, 0x0756442Au);
    out.append (12, '\0');
    PutU32 (out, static_cast<uint32_t> (apps.size ()));
    PutU32 (out, static_cast<uint32_t> (index.size ()));
    PutU32 (out, static_cast<uint32_t> (table.list ().size ()));
    PutU32 (out, static_cast<uint32_t> (strings.size ()));
    PutU32 (out, static_cast<uint32_t> (data.size ()));
    out.append (8, '\0');
    return out + index + strings + data;
  }

  // The tests' one deterministic generator.
  using random_s = ovtest::random_s;

  // count apps with ids from first on: common data, a few launch options, branches and
  // cloud-save rules, as a real cache holds them.
  inline std::vector<app_s> RandomApps (size_t count, uint64_t seed, uint32_t first = 10)
  {
    random_s r (seed);
    std::vector<app_s> apps (count);
    for (size_t i = 0; i < count; ++i)
    {
      app_s& a = apps [i];
      a.id = first + static_cast<uint32_t> (i) * 10;
      a.appinfo.i32 ("appid", static_cast<int32_t> (a.id));
      a.appinfo.sub ("common").str ("name", "Game " + std::to_string (a.id)).str ("type", "Game")
                              .str ("osarch", r.below (2) ? "64" : "").str ("icon", "ic" + std::to_string (r.next ()));
      a.appinfo.at ("common.library_assets_full.library_capsule.image").str ("english", "cap_" + std::to_string (a.id) + ".jpg");
      a.appinfo.sub ("extended").str ("vacmodulefilename", r.below (4) == 0 ? "sourceinit.dat" : "");
      const uint32_t options = 1 + r.below (4);
      for (uint32_t o = 0; o < options; ++o)
      {
        node_s& l = a.appinfo.at ("config.launch." + std::to_string (o * (1 + r.below (3))));
        l.str ("executable", "bin\\game" + std::to_string (o) + ".exe").str ("arguments", o ? "-mode " + std::to_string (o) : "")
         .str ("description", o ? "Option " + std::to_string (o) : "").str ("type", o ? "option1" : "default");
        l.sub ("config").str ("oslist", r.below (5) ? "windows" : "linux");
      }
      a.appinfo.at ("depots.branches.public").str ("buildid", std::to_string (r.next () % 1000000)).str ("timeupdated", "1700000000");
      if (r.below (3) == 0)
        a.appinfo.at ("depots.branches.beta").str ("buildid", "77").str ("description", "Beta").str ("pwdrequired", "1");
      if (r.below (2))
      {
        a.appinfo.sub ("ufs").i32 ("quota", 1000000).i32 ("hidecloudui", 0);
        a.appinfo.at ("ufs.savefiles.0").str ("root", "WinAppDataLocal").str ("path", "Game" + std::to_string (a.id) + "/Saves");
      }
    }
    return apps;
  }
}
