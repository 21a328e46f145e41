// The program's calls of the platform layer, each handed on to the
// system's own (os.h). A test build may link a layer of its own in this
// file's place.
#include "platform/os.h"

namespace autoreg::platform {

void prepare_standard_streams() {
  os::prepare_standard_streams();
}

const char* line_end() {
  return os::line_end();
}

bool is_terminal(int fd) {
  return os::is_terminal(fd);
}

const char* end_of_input_keys() {
  return os::end_of_input_keys();
}

const char* manual_place() {
  return os::manual_place();
}

char path_separator() {
  return os::path_separator();
}

std::string error_text(int error) {
  return os::error_text(error);
}

std::string in_directory(const std::string& dir, const std::string& path) {
  return os::in_directory(dir, path);
}

bool drive_relative(const std::string& path) {
  return os::drive_relative(path);
}

std::vector<std::string> environment() {
  return os::environment();
}

bool remove_file(const std::string& path) {
  return os::remove_file(path);
}

OpenFile open_for_reading(const std::string& path) {
  return os::open_for_reading(path);
}

int create_new(const std::string& path, unsigned mode) {
  return os::create_new(path, mode);
}

int create_readable(const std::string& path, unsigned mode) {
  return os::create_readable(path, mode);
}

OpenFile open_unfollowed(const std::string& path) {
  return os::open_unfollowed(path);
}

int create_like(const std::string& path, int model) {
  return os::create_like(path, model);
}

OpenFile open_in_place(const std::string& path) {
  return os::open_in_place(path);
}

OpenFile open_directory(const std::string& path) {
  return os::open_directory(path);
}

void close_directory(Dir& dir) {
  os::close_directory(dir);
}

bool make_directory_at(const Dir& dir, const std::string& name) {
  return os::make_directory_at(dir, name);
}

bool take_current_directory() {
  return os::take_current_directory();
}

std::string whole_name(const std::string& path) {
  return os::whole_name(path);
}

int create_at(const Dir& dir, const std::string& name, int model) {
  return os::create_at(dir, name, model);
}

Link link_at(const Dir& from, const std::string& existing, const Dir& to,
             const std::string& name) {
  return os::link_at(from, existing, to, name);
}

bool rename_at(const Dir& from_dir, const std::string& from, const Dir& to_dir,
               const std::string& to) {
  return os::rename_at(from_dir, from, to_dir, to);
}

bool remove_at(const Dir& dir, const std::string& name) {
  return os::remove_at(dir, name);
}

bool list_directory_at(const Dir& dir, std::vector<std::string>& names) {
  return os::list_directory_at(dir, names);
}

bool sync_directory_at(const Dir& dir) {
  return os::sync_directory_at(dir);
}

bool same_directory(const Dir& a, const Dir& b) {
  return os::same_directory(a, b);
}

bool same_file_at(const Dir& dir, const std::string& name, bool follow, int fd) {
  return os::same_file_at(dir, name, follow, fd);
}

bool replaceable_open(int fd) {
  return os::replaceable_open(fd);
}

bool names_replaceable(const Dir& dir) {
  return os::names_replaceable(dir);
}

bool names_writable(const Dir& dir) {
  return os::names_writable(dir);
}

long read_some(int fd, char* buffer, std::size_t size) {
  return os::read_some(fd, buffer, size);
}

bool write_all(int fd, const char* data, std::size_t size) {
  return os::write_all(fd, data, size);
}

bool sync(int fd) {
  return os::sync(fd);
}

bool close(int fd) {
  return os::close(fd);
}

bool copy_attributes(int from, int to) {
  return os::copy_attributes(from, to);
}

bool readable_by_everyone(const std::string& path) {
  return os::readable_by_everyone(path);
}

Link make_link(const std::string& existing, const std::string& name) {
  return os::make_link(existing, name);
}

bool replaceable(const std::string& path) {
  return os::replaceable(path);
}

bool in_use(const std::string& path) {
  return os::in_use(path);
}

std::string unnameable_to_rmail(const std::string& bin_dir,
                                const std::string& message_file) {
  return os::unnameable_to_rmail(bin_dir, message_file);
}

bool rename_over(const std::string& from, const std::string& to) {
  return os::rename_over(from, to);
}

bool rename_new(const std::string& from, const std::string& to) {
  return os::rename_new(from, to);
}

OpenFile open_lock_file(const std::string& path, unsigned mode) {
  return os::open_lock_file(path, mode);
}

Lock lock(int fd, long wait_ms) {
  return os::lock(fd, wait_ms);
}

Lock lock_range(int fd, long long offset, long long length, long wait_ms) {
  return os::lock_range(fd, offset, length, wait_ms);
}

bool unlock_range(int fd, long long offset, long long length) {
  return os::unlock_range(fd, offset, length);
}

long read_at(int fd, long long offset, char* buffer, std::size_t size) {
  return os::read_at(fd, offset, buffer, size);
}

bool write_at(int fd, long long offset, const char* data, std::size_t size) {
  return os::write_at(fd, offset, data, size);
}

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
  return os::list_directory(dir, names);
}

bool sync_directory(const std::string& dir) {
  return os::sync_directory(dir);
}

std::string final_target(const std::string& path) {
  return os::final_target(path);
}

void catch_interruptions() {
  os::catch_interruptions();
}

void remove_on_interrupt(InterruptSlot slot, const std::string& path) {
  os::remove_on_interrupt(slot, path);
}

Delivery run_rmail(const std::string& bin_dir, const std::string& message_file,
                   int message_fd, OutputSink& output) {
  return os::run_rmail(bin_dir, message_file, message_fd, output);
}

bool runs_as_root() {
  return os::runs_as_root();
}

bool owner_of(const std::string& path, Owner& owner) {
  return os::owner_of(path, owner);
}

Becoming become_user(unsigned long uid) {
  return os::become_user(uid);
}

}  // namespace autoreg::platform
