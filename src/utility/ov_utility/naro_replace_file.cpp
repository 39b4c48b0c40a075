// Replacing a whole file (see the header).
#include "naro_replace_file.h"

#include <algorithm>
#include <atomic>

// Only the pointer is kept, so the table handed to the setter must stay alive while replacements
// may still run. An atomic lets one thread set it while another is replacing a file.
static std::atomic<const naro_replace_file_ops_s*> s_fileOps { nullptr };

void NARO_Util_SetReplaceFileOps (const naro_replace_file_ops_s* ops) { s_fileOps.store (ops); }

static std::atomic<naro_replace_move_fn> s_move { nullptr };

void NARO_Util_SetReplaceMove (naro_replace_move_fn move) { s_move.store (move); }

// Moves tmp over path, again while another program holds path (see naro_replace_retry_s).
static bool _Move (const std::wstring& tmp, const std::wstring& path, DWORD flags, const naro_replace_retry_s& retry,
                   DWORD& error)
{
  const naro_replace_move_fn seam = s_move.load ();
  const naro_replace_move_fn move = seam != nullptr ? seam : &MoveFileExW;
  // The limit is tested after the move, so one move is made even when tries is 0. With the
  // defaults (6 tries, 25 ms) a target that stays held costs six moves and five waits, about 125
  // ms.
  for (int attempt = 1; ; ++attempt)
  {
    if (move (tmp.c_str (), path.c_str (), flags))
      return true;
    // Read straight after the move, before Sleep or any other call can change the thread's last
    // error.
    error = GetLastError ();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (! held || attempt >= retry.tries)
      return false;
    Sleep (retry.waitMs);
  }
}

// Opens path + ".tmp", lets write fill it, flushes when asked, closes it and moves it
// over path; the temporary file is removed on every failure but a kept failed move.
static naro_replace_s _Replace (const std::wstring& path, const std::function<bool (HANDLE, DWORD&)>& fill, bool writeThrough,
                                bool deleteOnMoveFailure, const std::wstring& tmp = std::wstring (),
                                const naro_replace_retry_s& retry = naro_replace_retry_s ())
{
  naro_replace_s r;
  // The temporary file must be on the same volume as path: the move is made without
  // MOVEFILE_COPY_ALLOWED and fails across volumes. The default name, next to the target, ensures
  // this.
  r.tmp = tmp.empty () ? path + L".tmp" : tmp;

  // Share mode 0 keeps other programs out of the half-written file, and CREATE_ALWAYS empties one
  // left by an interrupted run.
  HANDLE file = CreateFileW (r.tmp.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
  {
    r.error  = GetLastError ();
    r.result = NARO_Replace_OpenFailed;
    return r;
  }

  bool ok = fill (file, r.error);
  // The flush comes before the move, so the new bytes are on disk before the target's name leads
  // to them.
  if (ok && writeThrough && ! FlushFileBuffers (file))
  {
    r.error = GetLastError ();
    ok      = false;
  }
  // CloseHandle stands first in the test so that it runs after a failed fill too; an earlier error
  // code is then kept. The handle must be closed before the delete or the move, which its share
  // mode would refuse.
  if (! CloseHandle (file) && ok)
  {
    r.error = GetLastError ();
    ok      = false;
  }
  if (! ok)
  {
    DeleteFileW (r.tmp.c_str ());
    r.result = NARO_Replace_WriteFailed;
    return r;
  }

  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (writeThrough ? MOVEFILE_WRITE_THROUGH : 0);
  // Judge the outcome by result and not by error: a move that succeeds on its second try leaves
  // the first refusal's code in error.
  if (! _Move (r.tmp, path, flags, retry, r.error))
  {
    r.result = NARO_Replace_MoveFailed;
    if (deleteOnMoveFailure)
      DeleteFileW (r.tmp.c_str ());
  }
  return r;
}

naro_replace_s NARO_Util_ReplaceFileEx (const std::wstring& path, std::string_view bytes, bool writeThrough,
                                        bool deleteOnMoveFailure, const std::wstring& tmp, const naro_replace_retry_s& retry)
{
  const naro_replace_file_ops_s* ops = s_fileOps.load ();
  auto write = (ops != nullptr && ops->write != nullptr) ? ops->write : &WriteFile;
  return _Replace (path, [&] (HANDLE file, DWORD& error) {
    size_t done = 0;
    while (done < bytes.size ())
    {
      // Writes go out in pieces of at most 16 MiB, since WriteFile takes a 32-bit size: 40 MiB
      // becomes 16, 16 and 8. Empty bytes skip the loop and give an empty file.
      const DWORD chunk = static_cast<DWORD> (std::min<size_t> (bytes.size () - done, 1u << 24));
      DWORD       put   = 0;
      // A write that succeeds with 0 bytes counts as a failure, or the loop would not end. A short
      // write is fine: done advances by what was really written.
      if (! write (file, bytes.data () + done, chunk, &put, nullptr) || put == 0)
      {
        error = GetLastError ();
        return false;
      }
      done += put;
    }
    return true;
  }, writeThrough, deleteOnMoveFailure, tmp, retry);
}

bool NARO_Util_ReplaceFile (const std::wstring& path, const void* data, size_t size, bool writeThrough)
{
  return NARO_Util_ReplaceFileEx (path, std::string_view (static_cast<const char*> (data), size), writeThrough, true).result ==
         NARO_Replace_Done;
}

naro_replace_s NARO_Util_ReplaceFileWithEx (const std::wstring& path, const std::function<bool (HANDLE)>& writer,
                                            bool writeThrough)
{
  return _Replace (path, [&] (HANDLE file, DWORD& error) {
    if (writer (file))
      return true;
    // The writer answers only yes or no, so the cause is whatever last error it leaves behind on
    // this thread.
    error = GetLastError ();
    return false;
  }, writeThrough, true);
}

bool NARO_Util_ReplaceFileWith (const std::wstring& path, const std::function<bool (HANDLE)>& writer, bool writeThrough)
{
  return NARO_Util_ReplaceFileWithEx (path, writer, writeThrough).result == NARO_Replace_Done;
}
