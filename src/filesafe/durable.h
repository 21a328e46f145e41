// The changes to names (renames, removals) that the run has made but not yet
// forced onto the disk, and the directories it holds open to make them in. A
// flush of a directory carries every change made in it before, so each
// directory is flushed only where a later step relies on its names, and at
// the end of the run: no flush is spent twice on one change. A directory is
// known by its path as shown; one held open is flushed through its handle.
#ifndef AUTOREG_FILESAFE_DURABLE_H_
#define AUTOREG_FILESAFE_DURABLE_H_

#include <string>

#include "platform/platform.h"

namespace autoreg {

// The directory part of `path`; "." when it has none.
std::string directory_of(const std::string& path);

// Keeps `dir` open to the end of the run and gives back the handle to use
// for it: one already held for the same directory, `dir` then let go.
const platform::Dir& hold_directory(platform::Dir dir);

// Records that a name beside `path`, in its directory, was renamed or removed.
void note_change_beside(const std::string& path);

// Records that a name in `dir` was renamed or removed.
void note_change_in(const platform::Dir& dir);

// Forces the names in the directory of `path` onto the disk, with every change
// noted there; false on failure, with the reason in errno and the directory
// still noted.
bool flush_directory_of(const std::string& path);

// Forces the names in `dir` onto the disk, as flush_directory_of does.
bool flush_directory(const platform::Dir& dir);

// Forces every directory with a change not yet on the disk; false on the first
// that fails, which `failed` then names.
bool flush_changed_directories(std::string& failed);

}  // namespace autoreg

#endif  // AUTOREG_FILESAFE_DURABLE_H_
