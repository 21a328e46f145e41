// Linked into every program of a sanitized build: a sanitizer's report ends
// the program with a status that no test takes for the program's own 1.
extern "C" const char* __asan_default_options() {
  return "exitcode=86";
}
extern "C" const char* __ubsan_default_options() {
  return "exitcode=86:print_stacktrace=1";
}
extern "C" const char* __lsan_default_options() {
  return "exitcode=86";
}
