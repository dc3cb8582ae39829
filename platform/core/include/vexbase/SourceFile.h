// A source file's own name, without its folders, for the assertion reports
// that name the file they come from.
#pragma once

namespace vx {

// The part of `path` after its last '/', all of it when it has none. It
// points into `path`, so that of a literal such as __FILE__ stays
// NUL-terminated; known at compile time.
constexpr const char* fileBaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

}  // namespace vx
