// The platform is where the conversion lives: nothing here is reported.
#include <filesystem>
#include <string>
std::string to_text(const std::filesystem::path& p) {
  return p.string();
}
