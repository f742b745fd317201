// Writes the signature tests' installers (tests/support/signed_pe.h) into a folder, for the
// Windows build's tests, which check them with the system's own Authenticode under Wine.
// Usage: korvane_signed_installers FOLDER PUBLISHER
#include <exception>
#include <iostream>

#include "platform/text_path.h"
#include "support/signed_pe.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: korvane_signed_installers FOLDER PUBLISHER\n";
    return 2;
  }
  try {
    const auto folder = korvane::platform::path_from_utf8(argv[1]);
    // Made anew each time: the signing tool does not overwrite.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    korvane::testing::SignedInstallers files(folder, argv[2]);
    std::cout << "signed installers in " << argv[1] << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "korvane_signed_installers: " << e.what() << "\n";
    return 1;
  }
}
