// The system's own calls, one for each function of platform.h and alike in
// all but their namespace, autoreg::os. The platform source of the system
// defines them; platform.cc hands each call of the program on to them, and
// a test build that puts a layer of its own between the two (the fault
// layer, tests/faults/seam_layer.cc) takes platform.cc's place at the link.
// Only those three kinds of file include this header.
#ifndef AUTOREG_PLATFORM_OS_H_
#define AUTOREG_PLATFORM_OS_H_

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace autoreg::os {

using platform::Becoming;
using platform::Delivery;
using platform::Dir;
using platform::InterruptSlot;
using platform::kInterruptSlots;
using platform::kStdin;
using platform::kStdout;
using platform::Link;
using platform::Lock;
using platform::Opened;
using platform::OpenFile;
using platform::OutputSink;
using platform::Owner;
using platform::path_in;

void prepare_standard_streams();
const char* line_end();
bool is_terminal(int fd);
const char* end_of_input_keys();
const char* manual_place();
char path_separator();
std::string error_text(int error);
std::string in_directory(const std::string& dir, const std::string& path);
bool drive_relative(const std::string& path);
std::vector<std::string> environment();
bool remove_file(const std::string& path);
OpenFile open_for_reading(const std::string& path);
int create_new(const std::string& path, unsigned mode);
int create_readable(const std::string& path, unsigned mode);
OpenFile open_unfollowed(const std::string& path);
int create_like(const std::string& path, int model);
OpenFile open_in_place(const std::string& path);
OpenFile open_directory(const std::string& path);
void close_directory(Dir& dir);
bool make_directory_at(const Dir& dir, const std::string& name);
bool take_current_directory();
std::string whole_name(const std::string& path);
int create_at(const Dir& dir, const std::string& name, int model);
Link link_at(const Dir& from, const std::string& existing, const Dir& to,
             const std::string& name);
bool rename_at(const Dir& from_dir, const std::string& from, const Dir& to_dir,
               const std::string& to);
bool remove_at(const Dir& dir, const std::string& name);
bool list_directory_at(const Dir& dir, std::vector<std::string>& names);
bool sync_directory_at(const Dir& dir);
bool same_directory(const Dir& a, const Dir& b);
bool same_file_at(const Dir& dir, const std::string& name, bool follow, int fd);
bool replaceable_open(int fd);
bool names_replaceable(const Dir& dir);
bool names_writable(const Dir& dir);
long read_some(int fd, char* buffer, std::size_t size);
bool write_all(int fd, const char* data, std::size_t size);
bool sync(int fd);
bool close(int fd);
bool copy_attributes(int from, int to);
bool readable_by_everyone(const std::string& path);
Link make_link(const std::string& existing, const std::string& name);
bool replaceable(const std::string& path);
bool in_use(const std::string& path);
std::string unnameable_to_rmail(const std::string& bin_dir,
                                const std::string& message_file);
bool rename_over(const std::string& from, const std::string& to);
bool rename_new(const std::string& from, const std::string& to);
OpenFile open_lock_file(const std::string& path, unsigned mode);
Lock lock(int fd, long wait_ms);
Lock lock_range(int fd, long long offset, long long length, long wait_ms);
bool unlock_range(int fd, long long offset, long long length);
long read_at(int fd, long long offset, char* buffer, std::size_t size);
bool write_at(int fd, long long offset, const char* data, std::size_t size);
bool list_directory(const std::string& dir, std::vector<std::string>& names);
bool sync_directory(const std::string& dir);
std::string final_target(const std::string& path);
void catch_interruptions();
void remove_on_interrupt(InterruptSlot slot, const std::string& path);
Delivery run_rmail(const std::string& bin_dir, const std::string& message_file,
                   int message_fd, OutputSink& output);
bool runs_as_root();
bool owner_of(const std::string& path, Owner& owner);
Becoming become_user(unsigned long uid);

// The system takes names as C strings: a NUL byte, which a settings file may
// hold, would cut the name short and lead to another file or program.
inline bool nameable(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace autoreg::os

#endif  // AUTOREG_PLATFORM_OS_H_
