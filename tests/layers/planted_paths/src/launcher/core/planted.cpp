// Each line below the includes makes a path from text, or text from a path, by hand.
#include <filesystem>
#include <string>
namespace fs = std::filesystem;
fs::path a(const std::string& name) {
  return fs::path(name);
}
std::filesystem::path b(const std::string& name) {
  return std::filesystem::path{name};
}
std::string c(const fs::path& p) {
  return p.filename().string();
}
std::string d(const fs::path* p) {
  return p->generic_string();
}
fs::path e(const std::string& name) {
  return fs::u8path(name);
}
fs::path f() {
  return fs::path("跟单.ex5");
}
// Left alone: an ASCII literal, an empty path, a declaration, and a comment's fs::path(name).
fs::path g(const fs::path& given) {
  return fs::path("MetaQuotes") / fs::path() / given;
}
