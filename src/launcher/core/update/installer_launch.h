#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "launcher/core/action_result.h"
#include "platform/signature.h"

namespace korvane::launcher {

// The Inno Setup switches: close the programs holding files to be replaced, never restart.
inline constexpr const char* INSTALLER_SWITCHES[] = {"/FORCECLOSEAPPLICATIONS", "/NORESTART"};

// The steps of a launch that reach outside: checking the signature, stopping the service and
// starting a detached process (argument vector, working folder; gives the process number).
struct InstallerLaunchSteps {
  std::function<platform::SignatureVerdict(const std::filesystem::path&)> verify_signature;
  std::function<void()> stop_service;
  std::function<Result<int>(const std::vector<std::string>&, const std::filesystem::path&)>
      start_detached;
};

// Signature checked against the configured publisher and trusted roots, stop_bridge, and the
// platform's detached start.
InstallerLaunchSteps default_installer_launch_steps();

// The command that runs a Windows installer here: wine from $PATH, the installer, the switches.
Result<std::vector<std::string>> installer_command_line(const std::filesystem::path& installer);

// Verifies the installer's signature, then stops the service and starts the installer detached.
// An installer outside the private work folder is first copied into it, and the copy is what is
// verified and started, so that whoever may write the original cannot swap it in between. A
// refused signature leaves the service running. The caller ends the launcher after a success.
// Blocks for the copy, the signature check (the verifier is ended after its time-out, 120 s by
// default) and stop_bridge (about 9.3 s at worst).
ActionResult launch_installer(const std::filesystem::path& installer,
                              const InstallerLaunchSteps& steps = default_installer_launch_steps());

// Ends the launcher at once once the installer runs: output flushed, no destructor run, so
// nothing of the old program lingers while the installer replaces it.
[[noreturn]] void end_launcher_for_installer(int status);

}  // namespace korvane::launcher
