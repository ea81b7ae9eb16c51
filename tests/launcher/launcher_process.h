// Runs the launcher as a separate process and captures the failure it shows: on Windows the
// message box (found from this process, read and closed), on Linux its standard error.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher_test {

struct LaunchResult {
  int exitCode = -1;
  bool messageShown = false;
  std::string caption;  // UTF-8
  std::string text;     // UTF-8
};

// Starts `program` with `arguments` (after the program name) in `directory` and waits for it.
LaunchResult Launch(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& directory);

// Sets a variable in this process's environment, inherited by the launcher.
void SetVariable(const std::string& name, const std::string& value);

}  // namespace launcher_test
