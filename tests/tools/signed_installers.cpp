// Writes the signature tests' installers (tests/support/signed_pe.h) into a folder, for the
// Windows build's tests, which check them with the system's own Authenticode under Wine.
// With INSTALLER, also that file signed by one more trusted authority (KorvaneSetup-signed.exe)
// and a copy changed after signing (KorvaneSetup-tampered.exe).
// Usage: korvane_signed_installers FOLDER PUBLISHER [INSTALLER]
#include <exception>
#include <iostream>

#include "platform/text_path.h"
#include "support/signed_pe.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: korvane_signed_installers FOLDER PUBLISHER [INSTALLER]\n";
    return 2;
  }
  try {
    const auto folder = korvane::platform::path_from_utf8(argv[1]);
    // Made anew each time: the signing tool does not overwrite.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    korvane::testing::SignedInstallers files(folder, argv[2]);
    if (argc == 4) {
      namespace t = korvane::testing;
      std::filesystem::create_directories(folder / "setup");
      const t::TestSigner setup(folder / "setup", "Korvane Setup CA",
                                std::string("/O=Korvane/CN=") + argv[2]);
      const auto signed_setup = folder / "KorvaneSetup-signed.exe";
      setup.sign(korvane::platform::path_from_utf8(argv[3]), signed_setup);
      std::string bytes = t::read_file(signed_setup);
      bytes[bytes.size() / 2] ^= 0x01;  // inside the signed content
      t::write_file(folder / "KorvaneSetup-tampered.exe", bytes);
      t::write_file(files.trusted_roots,
                    t::read_file(files.trusted_roots) + t::read_file(setup.ca_pem()));
    }
    std::cout << "signed installers in " << argv[1] << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "korvane_signed_installers: " << e.what() << "\n";
    return 1;
  }
}
