// Replacing an installation file with an edited version of itself.
//
// The live file is never edited in place and never missing, and its backup
// is never missing either once there is one. The protocol:
//  1. The live file is opened for reading, by a walk from the root (or the
//     current directory) that opens each directory on the way once and
//     follows a link only where root, the user running the program or the
//     file's owner made it (platform::open_in_place); the directory the walk
//     ends in is held, and every later step on the file is made in it, so
//     that no name is looked up twice. If the file is not there, or is not a
//     regular file, or is one that the run itself writes under another name
//     (a backup, msg.reg, the lock, another of the files it rewrites),
//     nothing happens. The backups' directory is opened the same way.
//  2. A live file, a backup or a directory of theirs that the system keeps
//     from being replaced (read-only, immutable or append-only) is refused.
//  3. A new file "<live>.new-<20 digits>" is created beside it, exclusively,
//     with the live file's permission bits, owner, group and extended
//     attributes; an interruption (a signal that ends the run) removes it.
//  4. The edit reads the live file and writes the new one; the new file is
//     flushed to the disk and closed, every error checked.
//  5. The new backup is made under a name of its own, "<backup>.new-<20
//     digits>": a second name of the live file (a hard link, or a copy
//     flushed to the disk where the two cannot share one), covered by an
//     interruption as the new file is; it is renamed over the old backup, and
//     the backups' directory is flushed, which also carries the renames made
//     there before. Then the new file is renamed over the live one. That
//     rename reaches the disk with the next flush of its directory: the next
//     rewrite's step 5, or the end of the run (flush_changed_directories).
// A live file that is a symbolic link stays one: the file it finally leads to
// is the live file above, and the new file is made beside that; the backup
// keeps its own name. A failure before step 5 ends with the new file removed
// and nothing else changed; a failure within it, before the last rename,
// leaves the live file as it was and the backup old or new. Interrupted or cut
// off by a power cut at any instant, the live file holds its old content or
// its new one, the backup its older or its newer, and once the live file
// holds the new, the backup holds the old. A killed run can leave its new
// file and its new backup behind under their ".new-" names; the next run
// removes them (remove_leftovers) before it touches anything.
#ifndef AUTOREG_FILESAFE_REWRITE_H_
#define AUTOREG_FILESAFE_REWRITE_H_

#include <functional>
#include <string>
#include <vector>

#include "common/textio.h"

namespace autoreg {

// Reads the old file's lines and writes the new file's text.
using Edit = std::function<void(TextReader& old_file, TextWriter& new_file)>;

// A file that the run writes itself, named in the backups' directory; a live
// file is looked at where its links lead, anything else by its own name.
struct OwnFile {
  std::string name;
  bool live = false;
};

// Rewrites `live` through `edit`, leaving its old content in `backup`; prints
// a message and ends the run if any step fails. A live file that is one of
// `own_files` by another name is refused before anything changes.
void rewrite_with_backup(const std::string& live, const std::string& backup,
                         const Edit& edit, const std::vector<OwnFile>& own_files = {});

// Tells, from the file's text, whether it holds the change already.
using Done = std::function<bool(TextReader& file)>;

// Looks, before anything changes, at the file that `live` leads to: true
// where `done` finds that it holds the change already (asked only where the
// file holds `mark`, a text that every file holding the change has), and
// nothing more is asked. Otherwise ends the run with the message rewrite_with_backup
// would give where it would refuse the file when it came to it: it cannot be opened or is
// no regular file, it leads to one of `own_files` by another name, the system keeps it,
// its directory or the backups' from being replaced, a directory's access keeps the run
// from making names there, its text is UTF-16 or holds what a rewrite would lose, or the
// backup's name cannot take a new backup (a directory, a file the system keeps, or on
// Windows one held by another program).
bool check_rewritable(const std::string& live, const std::string& backup,
                      const std::vector<OwnFile>& own_files, const std::string& mark,
                      const Done& done);

}  // namespace autoreg

#endif  // AUTOREG_FILESAFE_REWRITE_H_
