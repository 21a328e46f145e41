// Replacing an installation file with an edited version of itself.
//
// The live file is never edited in place and never missing. The protocol:
//  1. The live file is opened for reading; if it is not there, nothing happens.
//  2. A new file is created beside it, exclusively and under a name nobody can
//     guess, with the live file's permission bits, owner and group.
//  3. The edit reads the live file and writes the new one; the new file is
//     flushed to the disk and closed, every error checked.
//  4. The backup is removed and made a second name of the live file (a hard
//     link, or a copy where the file system has none); then the new file is
//     renamed over the live one.
// A failure before step 4 ends with the new file removed and nothing else
// changed; a failure within it leaves the live file as it was. Interrupted at
// any instant, the live file holds its old content or its new one, and once
// it holds the new, the backup holds the old.
#ifndef AUTOREG_CONFEDIT_REWRITE_H_
#define AUTOREG_CONFEDIT_REWRITE_H_

#include <functional>
#include <string>

#include "common/textio.h"

namespace autoreg {

// Reads the old file's lines and writes the new file's text.
using Edit = std::function<void(TextReader& old_file, TextWriter& new_file)>;

// Rewrites `live` through `edit`, leaving its old content in `backup`; prints
// a message and ends the run if any step fails.
void rewrite_with_backup(const std::string& live, const std::string& backup,
                         const Edit& edit);

}  // namespace autoreg

#endif  // AUTOREG_CONFEDIT_REWRITE_H_
