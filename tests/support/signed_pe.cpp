/*
 * Builds a minimal Windows executable in memory and signs copies of it with freshly made
 * certificates, giving tests one file for each signature case. TestSigner drives the openssl tool
 * to create a root and a signing certificate below it, then osslsigncode to sign. SignedInstallers
 * combines several signers that differ in root or subject and writes the list of roots a check
 * should accept. Both tools must be installed, or run throws.
 */
#include "support/signed_pe.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/program_run.h"
#include "support/temp_dir.h"

namespace korvane::testing {
namespace fs = std::filesystem;

namespace {

// Low byte first, as the PE format requires: 0x14C is stored as 4C 01. The image must already
// reach past the position.
void put16(std::string& image, size_t at, std::uint16_t value) {
  image[at] = static_cast<char>(value & 0xFF);
  image[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& image, size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Needs at least two items, because the error text names argv[1] as the subcommand.
void run(const std::vector<std::string>& argv) {
  const auto tool = platform::find_program(argv.front());
  if (!tool)
    throw std::runtime_error(argv.front() + " is not installed");
  std::vector<std::string> command = argv;
  command.front() = tool->string();
  const auto result = platform::run_program(command, std::chrono::seconds(60));
  if (result.exit_code != 0) {
    throw std::runtime_error(argv.front() + " " + argv[1] + " failed: " + result.output);
  }
}

}  // namespace

// The file is two blocks of 0x200 bytes, headers and then code. The section header starts at 0x40
// + 4 + 20 + 224 = 0x138 and takes 40 bytes, so the headers end at 0x160, inside the first block.
std::string tiny_pe_image() {
  constexpr std::uint32_t FILE_ALIGN = 0x200;
  constexpr size_t PE = 0x40;            // e_lfanew
  constexpr size_t COFF = PE + 4;        // after "PE\0\0"
  constexpr size_t OPT = COFF + 20;      // optional header, 224 bytes for PE32
  constexpr size_t SECTION = OPT + 224;  // one section header
  std::string image(2 * FILE_ALIGN, '\0');

  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3C, PE);
  // The explicit length keeps the two zero bytes; a plain C string would stop after "PE" and shift
  // everything behind it.
  image.replace(PE, 4, std::string("PE\0\0", 4));

  put16(image, COFF, 0x14C);       // i386
  put16(image, COFF + 2, 1);       // sections
  put16(image, COFF + 16, 224);    // optional header size
  put16(image, COFF + 18, 0x102);  // executable, 32-bit

  put16(image, OPT, 0x10B);           // PE32
  put32(image, OPT + 4, FILE_ALIGN);  // size of code
  put32(image, OPT + 16, 0x1000);     // entry point
  put32(image, OPT + 20, 0x1000);     // base of code
  put32(image, OPT + 24, 0x1000);     // base of data
  put32(image, OPT + 28, 0x400000);   // image base
  put32(image, OPT + 32, 0x1000);     // section alignment
  put32(image, OPT + 36, FILE_ALIGN);
  put16(image, OPT + 40, 4);           // OS version
  put16(image, OPT + 48, 4);           // subsystem version
  // One 0x1000 page for the headers and one for the section.
  put32(image, OPT + 56, 0x2000);      // size of image
  put32(image, OPT + 60, FILE_ALIGN);  // size of headers
  put16(image, OPT + 68, 2);           // GUI subsystem
  put32(image, OPT + 72, 0x100000);    // stack reserve
  put32(image, OPT + 76, 0x1000);      // stack commit
  put32(image, OPT + 80, 0x100000);    // heap reserve
  put32(image, OPT + 84, 0x1000);      // heap commit
  put32(image, OPT + 92, 16);          // data directories (all empty)

  image.replace(SECTION, 5, ".text");
  put32(image, SECTION + 8, 1);            // virtual size
  put32(image, SECTION + 12, 0x1000);      // virtual address
  put32(image, SECTION + 16, FILE_ALIGN);  // raw size
  put32(image, SECTION + 20, FILE_ALIGN);  // raw data offset
  put32(image, SECTION + 36, 0x60000020);  // code, execute, read

  // File offset 0x200 is loaded at 0x1000, the entry point, so the program returns at once.
  image[FILE_ALIGN] = static_cast<char>(0xC3);  // ret
  return image;
}

// The steps build on each other: the root and its key, then the request with the leaf key, then
// the leaf certificate signed by the root. The keys have no passphrase, so no tool stops to ask
// for one.
TestSigner::TestSigner(const fs::path& dir, const std::string& ca_name, const std::string& subject)
    : ca_pem_(dir / "ca.pem"), leaf_pem_(dir / "leaf.pem"), leaf_key_(dir / "leaf.key") {
  const fs::path ca_key = dir / "ca.key";
  const fs::path csr = dir / "leaf.csr";
  const fs::path ext = dir / "leaf.ext";
  run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key.string(),
       "-out", ca_pem_.string(), "-days", "3650", "-subj", "/CN=" + ca_name, "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", leaf_key_.string(), "-out",
       csr.string(), "-subj", subject});
  // Marks the leaf as an end certificate meant for code signing, not as an authority.
  write_file(ext,
             "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
             "extendedKeyUsage=codeSigning\n");
  run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca_pem_.string(), "-CAkey",
       ca_key.string(), "-CAcreateserial", "-out", leaf_pem_.string(), "-days", "3650", "-extfile",
       ext.string()});
}

void TestSigner::sign(const fs::path& in, const fs::path& out) const {
  run({"osslsigncode", "sign", "-certs", leaf_pem_.string(), "-key", leaf_key_.string(), "-in",
       in.string(), "-out", out.string()});
}

SignedInstallers::SignedInstallers(const fs::path& dir, const std::string& publisher)
    : trusted_roots(dir / "roots.pem"),
      good(dir / "good.exe"),
      unsigned_exe(dir / "unsigned.exe"),
      tampered(dir / "tampered.exe"),
      stranger(dir / "stranger.exe"),
      someone(dir / "someone.exe"),
      two_names(dir / "two_names.exe") {
  // Each signer needs its own folder, because TestSigner uses the same file names every time.
  for (const char* sub : {"ours", "stranger", "someone", "two_names"}) {
    fs::create_directories(dir / sub);
  }
  const TestSigner ours(dir / "ours", "Korvane Test CA", "/O=Korvane/CN=" + publisher);
  // Has the same subject as ours, so only the root tells the two apart.
  const TestSigner strange(dir / "stranger", "Stranger CA", "/O=Korvane/CN=" + publisher);
  const TestSigner other(dir / "someone", "Korvane Test CA 2", "/O=Elsewhere/CN=Someone Else");
  // Carries two common names, with the publisher second.
  const TestSigner doubled(dir / "two_names", "Korvane Test CA 3",
                           "/CN=Someone Else/CN=" + publisher);

  // Must come first, as it is the input for every signature below.
  write_file(unsigned_exe, tiny_pe_image());
  ours.sign(unsigned_exe, good);
  strange.sign(unsigned_exe, stranger);
  other.sign(unsigned_exe, someone);
  doubled.sign(unsigned_exe, two_names);

  std::string changed = read_file(good);
  // The byte after the ret instruction: the size and the attached signature stay the same, but the
  // signed content no longer matches its hash.
  changed[0x201] = '\x90';  // inside the signed code section
  write_file(tampered, changed);

  // The stranger's root is left out, so that signature leads to an unknown root; the others fail
  // or pass on their subject or content instead.
  write_file(trusted_roots,
             read_file(ours.ca_pem()) + read_file(other.ca_pem()) + read_file(doubled.ca_pem()));
}

}  // namespace korvane::testing
