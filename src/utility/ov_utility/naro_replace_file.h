// Replacing a whole file: the bytes go to path + ".tmp", are flushed when asked, and the
// temporary file is moved over path; the temporary file is removed on every failure.
// The target is never opened for writing, so it is either the old file or the complete
// new one.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// How a replacement ended; error holds GetLastError of the failing step.
enum naro_replace_result_e : int
{
  NARO_Replace_Done        = 0,
  NARO_Replace_OpenFailed  = 1,  // path + ".tmp" could not be created
  NARO_Replace_WriteFailed = 2,  // writing or closing it failed; it has been deleted
  NARO_Replace_MoveFailed  = 3,  // it could not replace the target (deleted when asked)
};

struct naro_replace_s
{
  naro_replace_result_e result = NARO_Replace_Done;
  DWORD                 error  = 0;
  std::wstring          tmp;      // the temporary path that was used
};

// The move over a file that another program has open (a reader, a virus scanner, the
// framework reading its lists) fails while it holds the file, even one opened with delete
// sharing: a move refused so (access denied, a sharing or lock violation) is made again,
// waitMs apart, up to tries moves in all.  Any other failure ends it at once.
struct naro_replace_retry_s
{
  int   tries  = 6;
  DWORD waitMs = 25;
};

// Writes bytes to path + ".tmp" and moves that over path (MOVEFILE_REPLACE_EXISTING, with
// MOVEFILE_WRITE_THROUGH when asked).  The target is never opened for writing, so it is
// either the old file or the complete new one.  A failed write always deletes the
// temporary file; a failed move deletes it when deleteOnMoveFailure is set.  tmp names
// the temporary file where writers in several processes or threads must not share one
// (empty: path + ".tmp").
naro_replace_s NARO_Util_ReplaceFileEx (const std::wstring& path, std::string_view bytes, bool writeThrough,
                                        bool deleteOnMoveFailure, const std::wstring& tmp = std::wstring (),
                                        const naro_replace_retry_s& retry = naro_replace_retry_s ());

// Seam of the one step that can fail half-way: the write of the temporary file.
struct naro_replace_file_ops_s
{
  BOOL (WINAPI *write) (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
};
void NARO_Util_SetReplaceFileOps (const naro_replace_file_ops_s* ops);  // null: WriteFile
// Seam of the move step, which a test answers to see each try.
using naro_replace_move_fn = BOOL (WINAPI *) (LPCWSTR from, LPCWSTR to, DWORD flags);
void NARO_Util_SetReplaceMove (naro_replace_move_fn move);  // null: MoveFileExW

// The same, true when the file was replaced (the temporary file is gone either way).
bool NARO_Util_ReplaceFile (const std::wstring& path, const void* data, size_t size, bool writeThrough = false);
// The bytes come from writer, which writes them to the open temporary file and answers
// whether it succeeded.
bool NARO_Util_ReplaceFileWith (const std::wstring& path, const std::function<bool (HANDLE)>& writer,
                                bool writeThrough = false);
// The same, telling how it ended (the write step fails when writer does).
naro_replace_s NARO_Util_ReplaceFileWithEx (const std::wstring& path, const std::function<bool (HANDLE)>& writer,
                                            bool writeThrough);
