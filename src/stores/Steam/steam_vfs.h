// OV_VirtualFS: an in-memory tree of folders and files.  Each Steam library keeps one
// holding the app manifests its last scan found; lookups by name and full-path
// reconstruction work on the tree instead of the disk.
//
// Names are compared exactly (case-sensitive).  A directory owns its children.
// addDirectory takes the name whole and leaves the new directory without a parent, so
// it is the outermost ancestor of what it holds: the library scan names one directory by
// the whole "steamapps" path and its files' full paths are that path, "\" and the name.
// addFile splits a name at "\" and "/" and links every directory it creates on the way.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class OV_VirtualFS
{
public:
  class Directory;
  class File;

  class vfsNode
  {
  public:
    enum kind_e : int { KindFile = 0, KindDirectory = 1 };

    vfsNode (int kind_, std::wstring name_) : kind (kind_), name (std::move (name_)) { }
    virtual ~vfsNode (void) = default;
    vfsNode (const vfsNode&) = delete;
    vfsNode& operator= (const vfsNode&) = delete;

    // The names from the outermost ancestor down to this node, joined by "\".
    std::wstring getFullPath (void) const;

    int                                                       kind;
    std::wstring                                              name;
    vfsNode*                                                  parent = nullptr;
    std::unordered_map<std::wstring, std::unique_ptr<vfsNode>> children;
  };

  class File : public vfsNode
  {
  public:
    explicit File (std::wstring name_) : vfsNode (KindFile, std::move (name_)) { }
  };

  class Directory : public vfsNode
  {
  public:
    explicit Directory (std::wstring name_) : vfsNode (KindDirectory, std::move (name_)) { }

    bool       containsFile      (std::wstring_view name) const;
    bool       containsDirectory (std::wstring_view name) const;
    // The child directory of that name, else a new one (no parent set).
    Directory* addDirectory      (const std::wstring& name);
    // The child file of that name (after splitting at separators), else a new one whose
    // parent is its directory.  Null when a path component names an existing file.
    File*      addFile           (std::wstring_view name);
    void       clear             (void);
  };

  static constexpr const wchar_t* kRootName    = L"( VFS Root )";
  static constexpr const wchar_t* kDefaultName = L"Uninitialized VFS";

  OV_VirtualFS (void);
  virtual ~OV_VirtualFS (void);
  OV_VirtualFS (const OV_VirtualFS&) = delete;
  OV_VirtualFS& operator= (const OV_VirtualFS&) = delete;

  // A new empty root; every earlier node is destroyed.
  virtual void reset (void);

  std::wstring               name = kDefaultName;
  std::unique_ptr<Directory> root;
};
