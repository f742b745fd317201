// The subcommands of korvanectl, one line each, in the order help lists them. Each names a
// function `Subcommand NAME()` defined in its own source file in this folder.
KORVANECTL_COMMAND(status_command)
KORVANECTL_COMMAND(start_command)
KORVANECTL_COMMAND(stop_command)
KORVANECTL_COMMAND(install_command)
KORVANECTL_COMMAND(bootstrap_command)
KORVANECTL_COMMAND(autostart_command)
KORVANECTL_COMMAND(guest_key_command)
KORVANECTL_COMMAND(notice_command)
KORVANECTL_COMMAND(guide_command)
KORVANECTL_COMMAND(terminals_command)
KORVANECTL_COMMAND(install_ea_command)
