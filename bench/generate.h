// Installations for the benchmark: systems, perms and domain files of a
// chosen size, made of lines such as a large site would hold, with the hub's
// entries near the end, together with the reply that registers the site and
// the files that a correct run leaves behind.
#ifndef AUTOREG_BENCH_GENERATE_H_
#define AUTOREG_BENCH_GENERATE_H_

#include <cstddef>
#include <string>

namespace autoreg::bench {

// The three files that a run rewrites, in the order the run rewrites them.
extern const char* const kEditedFiles[3];

// Writes into `dir` (which must exist) the files systems, perms and domain of
// about `size` bytes each, and beside them reply.txt and the expected results
// systems.expected, perms.expected and domain.expected. False on a write error.
bool generate_installation(const std::string& dir, std::size_t size);

}  // namespace autoreg::bench

#endif  // AUTOREG_BENCH_GENERATE_H_
