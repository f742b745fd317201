/*
 * Finds programs the way a Windows shell names them, and runs one to its end while collecting its
 * output. run_program resolves argv[0] with find_program, starts the child with its output and
 * errors on one pipe, and lets a second thread read that pipe while it waits for the process. A
 * timeout kills the child, and the reader must be finished before the result is returned, because
 * it writes straight into it.
 */
#include "platform/program_run.h"

#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/text_path.h"
#include "platform/windows/win_text.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

bool is_program_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The names to try for `name` in a folder: itself when it has an extension, else with each of
// the extensions in PATHEXT.
std::vector<std::string> candidate_names(std::string_view name) {
  if (path_from_utf8(name).has_extension())
    return {std::string(name)};
  std::vector<std::string> names;
  const std::string extensions = env_value("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
  std::size_t pos = 0;
  // pos may equal the size so that the last piece is read too; end + 1 then goes past it and ends
  // the loop. With ".COM;.EXE", "tool" gives "tool.COM" and "tool.EXE"; empty pieces are skipped.
  while (pos <= extensions.size()) {
    std::size_t end = extensions.find(';', pos);
    if (end == std::string::npos)
      end = extensions.size();
    if (end > pos)
      names.push_back(std::string(name) + extensions.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

// How long the output may go on after the program ended (a grandchild holding the pipe).
constexpr DWORD OUTPUT_DRAIN_MS = 2000;

// Both members are borrowed: the pipe and the string must outlive the thread that uses them.
struct ReadAll {
  HANDLE pipe;
  std::string* out;
};

DWORD WINAPI read_all(void* param) {
  auto* reader = static_cast<ReadAll*>(param);
  char buffer[4096];
  DWORD n = 0;
  // ReadFile fails once every write end is closed and the pipe is empty, which is the normal end
  // of the output.
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
    reader->out->append(buffer, n);
  return 0;
}

}  // namespace

std::optional<fs::path> find_program(std::string_view name) {
  if (name.empty())
    return std::nullopt;
  // A name with a separator is a path already, so PATH is not searched.
  if (name.find_first_of("/\\") != std::string_view::npos) {
    for (const std::string& candidate : candidate_names(name)) {
      const fs::path path = path_from_utf8(candidate);
      if (is_program_file(path))
        return path;
    }
    // Last, the name exactly as given, for a file without an extension.
    const fs::path path = path_from_utf8(name);
    return is_program_file(path) ? std::optional<fs::path>(path) : std::nullopt;
  }
  const std::string search = env_value("PATH").value_or("");
  std::size_t pos = 0;
  while (pos <= search.size()) {
    std::size_t end = search.find(';', pos);
    if (end == std::string::npos)
      end = search.size();
    const std::string folder = search.substr(pos, end - pos);
    // An empty PATH entry would turn the candidate into a relative path and so search the current
    // folder.
    if (!folder.empty()) {
      for (const std::string& candidate : candidate_names(name)) {
        fs::path path = path_from_utf8(folder) / path_from_utf8(candidate);
        if (is_program_file(path))
          return path;
      }
    }
    pos = end + 1;
  }
  return std::nullopt;
}

// The command is just the program's own path, so this does not fail here.
Result<std::vector<std::string>> windows_program_command(const fs::path& program) {
  return Result<std::vector<std::string>>::success({path_to_utf8(program)});
}

ProgramRun run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProgramRun run;
  if (argv.empty()) {
    run.error = "nothing to run";
    return run;
  }
  const auto program = find_program(argv[0]);
  if (!program) {
    run.error = argv[0] + ": " + win::error_text(ERROR_FILE_NOT_FOUND);
    return run;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inheritable, 0)) {
    run.error = win::error_text(GetLastError());
    return run;
  }
  win::Handle read_end(read_raw);
  win::Handle write_end(write_raw);
  // The pipe was made with both ends inheritable; the child needs only the write end.
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  win::Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr));

  // Only the three standard handles are inherited, none of the program's others.
  HANDLE inherited[] = {input.get(), write_end.get()};
  SIZE_T size = 0;
  // This call only reports the size of the list. Its memory and the inherited array must both last
  // until CreateProcessW has returned.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> list_memory(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  InitializeProcThreadAttributeList(list, 1, 0, &size);
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                            nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = write_end.get();
  startup.lpAttributeList = list;
  std::wstring line = win::command_line(argv);
  std::wstring env = win::environment_block(current_environment().for_child());
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                     env.data(), nullptr, &startup.StartupInfo, &info);
  DeleteProcThreadAttributeList(list);
  // Our copy of the write end has to go before reading, or the pipe would never report its end.
  write_end.reset();
  input.reset();
  if (!started) {
    run.error = win::error_text(GetLastError());
    return run;
  }
  run.started = true;
  CloseHandle(info.hThread);
  win::Handle process(info.hProcess);

  ReadAll reader{read_end.get(), &run.output};
  // Reading goes on during the wait; a child that filled the pipe with nobody reading would block
  // and never exit.
  win::Handle reading(CreateThread(nullptr, 0, read_all, &reader, 0, nullptr));
  if (!reading.valid())
    read_all(&reader);
  const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count()));
  if (waited != WAIT_OBJECT_0) {
    run.timed_out = true;
    TerminateProcess(process.get(), 1);
    // TerminateProcess returns before the process is gone, so its end is awaited here.
    WaitForSingleObject(process.get(), INFINITE);
  }
  // A grandchild that kept the pipe open would hold the reader forever.
  if (reading.valid() && WaitForSingleObject(reading.get(), OUTPUT_DRAIN_MS) == WAIT_TIMEOUT) {
    CancelSynchronousIo(reading.get());
    // The thread uses reader and run.output, both local to this call, so it must have ended before
    // the return.
    WaitForSingleObject(reading.get(), INFINITE);
  }
  DWORD code = 0;
  // After a timeout the code would only be the 1 given to TerminateProcess, so exit_code is left
  // unset.
  if (!run.timed_out && GetExitCodeProcess(process.get(), &code))
    run.exit_code = static_cast<int>(code);
  return run;
}

}  // namespace korvane::platform
