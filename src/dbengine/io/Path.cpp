/*
 * Cuts and joins path strings by byte position. stem and replaceExtension drop as many bytes as
 * extension returns, and extension searches only what baseName yields. The case-blind search alone
 * asks the file system.
 */
#include "Path.h"

#include <cctype>

#include "File.h"

namespace dbe::io {

std::string dirName(const std::string& path) {
  size_t s = path.find_last_of('/');
  if (s == std::string::npos) return ".";
  // Steps back over a run of slashes: "a//b" has s = 2 and end = 0, giving "a".
  size_t end = path.find_last_not_of('/', s);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

std::string baseName(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

std::string extension(const std::string& path) {
  std::string name = baseName(path);
  size_t d = name.find_last_of('.');
  return d == std::string::npos || d == 0 ? std::string() : name.substr(d);
}

std::string stem(const std::string& path) {
  std::string name = baseName(path);
  return name.substr(0, name.size() - extension(name).size());
}

std::string replaceExtension(const std::string& path, const std::string& ext) {
  // A dot in a folder name is left alone: "a.d/b" with ".x" gives "a.d/b.x".
  return path.substr(0, path.size() - extension(path).size()) + ext;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for negative values other than EOF.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

std::string findFileNoCase(const std::string& dir, const std::string& name) {
  std::string d = dir.empty() ? std::string(".") : dir;
  FileSystem& f = fs();
  // A DbError from tryStat reaches the caller; one from listDir counts as no match.
  if (f.tryStat(join(d, name))) return join(d, name);
  std::vector<std::string> names;
  try {
    names = f.listDir(d);
  } catch (const DbError&) {
    return {};
  }
  for (const std::string& e : names)
    if (equalNoCase(e, name)) return join(d, e);
  return {};
}

}  // namespace dbe::io
