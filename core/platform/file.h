// The file seam: every file the library reads or writes goes through these
// few calls, so that file access has one place to change and one test hook.
//
// - Names are the platform's bytes. Wide names become bytes through
//   wide_to_path, which is lossless for names that came from path_to_wide.
// - Each call returns 0 or an errno value; nothing here allocates, so a
//   caller's heap accounting sees only its own blocks.
// - A ReadFile or FileReplace is used by one thread at a time; different
//   objects may be used from different threads.
// - The test hook (file_fault_*) fails the n-th call of the seam, or makes
//   the n-th write short, as a full disk or a failing device would.
// - Directories are listed with list_directory (platform.h), whose names
//   open here as they are.
#ifndef VXCOM_CORE_PLATFORM_FILE_H
#define VXCOM_CORE_PLATFORM_FILE_H

#include <vxcom/vxtypes.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace vx::plat {

// ---- file names ----------------------------------------------------------

// Wide text and file-name bytes, with the conventions of wide_to_acp and
// acp_to_wide (source_length -1 includes the terminator; capacity 0 only
// measures; 0 means failure). Valid UTF-8 maps as the default code page
// does; every byte that is not part of a valid sequence maps to the lone
// surrogate U+DC00 + byte (U+DC80..U+DCFF), and such a lone surrogate maps
// back to its byte. Any other unpaired surrogate fails, so the strict
// conversions of the default code page are untouched by this.
int path_to_wide(const char *source, int source_length, vx_wchar *destination, int capacity);
int wide_to_path(const vx_wchar *source, int source_length, char *destination, int capacity);

// ---- reading ---------------------------------------------------------------

// Identity of an open file (device and inode), to tell whether two names
// lead to the same file.
struct FileId {
  uint64_t device;
  uint64_t inode;
  bool operator==(const FileId &) const = default;
};

struct ReadFile {
  int fd = -1;
  FileId id = {};
};

// Opens a regular file for reading (anything else gives EISDIR or EINVAL;
// a FIFO does not block the open).
int file_open_read(const char *path, ReadFile *out);
// Reads up to capacity bytes at offset, stopping early only at the end of
// the file; *got is the number read.
int file_read_at(const ReadFile &file, uint64_t offset, void *buffer, size_t capacity, size_t *got);
// The file's length now.
int file_size(const ReadFile &file, uint64_t *size);
// Closes the file (a file never opened, or closed already, is left alone).
void file_close(ReadFile *file);

// ---- replacing a file --------------------------------------------------------

// Writes a new content for path. Normally the content goes to a new file
// beside the target that is renamed over it on commit, so readers see the
// old file or the new one and an abort leaves the old one untouched. Where
// that cannot be done the file is written in place (in_place is then true):
// - the target is writable but its directory is not;
// - the target has more than one hard link (a rename would split it from
//   its other names; in place, every name sees the new content).
// In place nothing changes before the first write (or the commit, which
// then leaves an empty file); after it, an abort or a failure leaves a
// partial file.
// A symbolic link is followed to its target, also when that target does
// not exist yet: the link stays a link. A target the caller may not write
// is refused with EACCES, even where its directory would allow replacing it.
struct FileReplace {
  int fd = -1;
  bool in_place = false;
  bool had_target = false;
  bool truncated = false;  // in place: the old content is gone
  FileId target_id = {};   // of the file being replaced, when had_target
  char target[PATH_MAX] = {};
  char temp[PATH_MAX] = {};
};

int file_replace_begin(const char *path, FileReplace *replace);
// Writes all n bytes or fails; a failure after part of them was written
// leaves that part in the file.
int file_replace_write(FileReplace *replace, const void *data, size_t n);
// Closes the new content and puts it in place. On failure the old file
// stays (unless in place) and nothing is left beside it.
int file_replace_commit(FileReplace *replace);
// Gives up: the temporary file goes; in place, what was written stays.
void file_replace_abort(FileReplace *replace);

// ---- test hook -----------------------------------------------------------------

enum class FileFault {
  kFail,        // the call fails with EIO and does nothing
  kShortWrite,  // counts writes only: writes half its bytes, then ENOSPC
};

// Arms the hook: the n-th call of the seam from now (n >= 1; for
// kShortWrite the n-th write) fails, once or, with persistent, every call
// from then on. Counted are file_open_read, file_read_at, file_size,
// file_replace_begin, file_replace_write and file_replace_commit.
void file_fault_set(uint64_t n, FileFault kind, bool persistent);
// Disarms the hook.
void file_fault_reset();
// True once an armed failure has happened since the last arming.
bool file_fault_triggered();

}  // namespace vx::plat

#endif  // VXCOM_CORE_PLATFORM_FILE_H
