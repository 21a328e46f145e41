// Replacing an installation file with an edited version of itself.
//
// The live file is never edited in place and never missing. The protocol:
//  1. The live file is opened for reading; if it is not there, or is not a
//     regular file, or a link of another user leads to it (see
//     platform::open_for_reading), nothing happens.
//  2. A new file "<live>.new-<20 digits>" is created beside it, exclusively,
//     with the live file's permission bits, owner, group and extended
//     attributes; an interruption (a signal that ends the run) removes it.
//  3. The edit reads the live file and writes the new one; the new file is
//     flushed to the disk and closed, every error checked.
//  4. A live file that the system keeps from being replaced is refused; the
//     backup is removed and made a second name of the live file (a hard
//     link, or a copy flushed to the disk where the two cannot share one),
//     and its directory is flushed, which also carries the renames made
//     there before; then the new file is renamed over the live one. That
//     rename reaches the disk with the next flush of its directory: the next
//     rewrite's step 4, or the end of the run (flush_changed_directories).
// A live file that is a symbolic link stays one: the file it finally leads to
// is the live file above, and the new file is made beside that; the backup
// keeps its own name. A failure before step 4 ends with the new file removed
// and nothing else changed; a failure within it, before the rename, leaves
// the live file as it was. Interrupted or cut off by a power cut at any instant, the
// live file holds its old content or its new one, and once it holds the new,
// the backup holds the old. A killed run can leave its new file behind; the
// next run removes it (remove_leftovers) before it touches anything.
#ifndef AUTOREG_CONFEDIT_REWRITE_H_
#define AUTOREG_CONFEDIT_REWRITE_H_

#include <functional>
#include <string>
#include <vector>

#include "common/textio.h"

namespace autoreg {

// Reads the old file's lines and writes the new file's text.
using Edit = std::function<void(TextReader& old_file, TextWriter& new_file)>;

// Rewrites `live` through `edit`, leaving its old content in `backup`; prints
// a message and ends the run if any step fails.
void rewrite_with_backup(const std::string& live, const std::string& backup,
                         const Edit& edit);

// Whether the directory entry `entry` is a new file that a run left unfinished
// beside a live file named `base`: exactly "<base>.new-" and digits.
bool is_leftover(const std::string& entry, const std::string& base);

// Removes the new files that killed runs left beside `live_files`, and beside
// the files their links lead to, tracing each removal; one that cannot be
// removed is named in a warning, and the run goes on.
void remove_leftovers(const std::vector<std::string>& live_files);

}  // namespace autoreg

#endif  // AUTOREG_CONFEDIT_REWRITE_H_
