// The in-memory file tree (see steam_vfs.h).
#include "stores/Steam/steam_vfs.h"

#include <vector>

// Builds and searches the tree through each directory's map of children, which owns them, so a
// node pointer handed out stays good until its entry is replaced or the tree is cleared or reset.
// The adding methods return the existing node when its kind fits. A full path comes from following
// the parent links upwards and writing the names in reverse, so it starts at whichever ancestor
// has no parent.
std::wstring OV_VirtualFS::vfsNode::getFullPath (void) const
{
  std::vector<const std::wstring*> names;
  for (const vfsNode* node = this; node != nullptr; node = node->parent)
    names.push_back (&node->name);

  std::wstring path;
  for (auto it = names.rbegin (); it != names.rend (); ++it)
  {
    if (! path.empty () || it != names.rbegin ())
      path += L'\\';
    path += **it;
  }
  return path;
}

bool OV_VirtualFS::Directory::containsFile (std::wstring_view childName) const
{
  const auto it = children.find (std::wstring (childName));
  return it != children.end () && it->second->kind == KindFile;
}

bool OV_VirtualFS::Directory::containsDirectory (std::wstring_view childName) const
{
  const auto it = children.find (std::wstring (childName));
  return it != children.end () && it->second->kind == KindDirectory;
}

OV_VirtualFS::Directory* OV_VirtualFS::Directory::addDirectory (const std::wstring& childName)
{
  std::unique_ptr<vfsNode>& slot = children [childName];
  // A file already holding this name is destroyed and a directory takes its slot, whereas addFile
  // returns null on a clash of kinds.
  if (slot == nullptr || slot->kind != KindDirectory)
    slot = std::make_unique<Directory> (childName);
  return static_cast<Directory*> (slot.get ());
}

OV_VirtualFS::File* OV_VirtualFS::Directory::addFile (std::wstring_view childName)
{
  std::vector<std::wstring> parts;
  std::wstring              part;
  for (const wchar_t c : childName)
  {
    if (c == L'\\' || c == L'/')
    {
      // Empty parts are dropped, so "\a//b\" gives the parts a and b, and a name of separators
      // alone yields null.
      if (! part.empty ())
        parts.push_back (std::move (part));
      part.clear ();
    }
    else
      part += c;
  }
  if (! part.empty ())
    parts.push_back (std::move (part));
  if (parts.empty ())
    return nullptr;

  Directory* dir = this;
  for (size_t i = 0; i + 1 < parts.size (); ++i)
  {
    std::unique_ptr<vfsNode>& slot = dir->children [parts [i]];
    if (slot == nullptr)
      slot = std::make_unique<Directory> (parts [i]);
    else if (slot->kind != KindDirectory)
      return nullptr;
    // Existing directories are linked too: one made by addDirectory gets its parent, and a longer
    // full path, once a file is added through it.
    slot->parent = dir;
    dir          = static_cast<Directory*> (slot.get ());
  }

  std::unique_ptr<vfsNode>& slot = dir->children [parts.back ()];
  if (slot == nullptr)
  {
    slot         = std::make_unique<File> (parts.back ());
    slot->parent = dir;
  }
  else if (slot->kind != KindFile)
    return nullptr;
  return static_cast<File*> (slot.get ());
}

void OV_VirtualFS::Directory::clear (void)
{
  children.clear ();
}

OV_VirtualFS::OV_VirtualFS (void) : root (std::make_unique<Directory> (kRootName)) { }

OV_VirtualFS::~OV_VirtualFS (void) = default;

void OV_VirtualFS::reset (void)
{
  root = std::make_unique<Directory> (kRootName);
  name = kDefaultName;
}
