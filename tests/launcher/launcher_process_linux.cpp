/*
 * Runs the launcher in a forked child whose standard error feeds a pipe, reads that pipe to its
 * end, then waits for the child and splits the captured text into a caption and a message at the
 * first ": ".
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "launcher_process.h"

namespace launcher_test {

LaunchResult Launch(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& directory) {
  int pipeFds[2];
  // Without a pipe the result keeps its defaults: exit code -1 and no message.
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // The child exits with 126 when the directory change fails and with 127 when execv returns, so
    // the test sees these as the exit code.
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(&name[0]);
    // execv takes non-const char pointers, so the arguments are copied into strings it may point
    // into.
    std::vector<std::string> copies(arguments);
    for (std::string& arg : copies) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    execv(name.c_str(), argv.data());
    _exit(127);
  }
  // The parent closes its write end so that read returns 0 once every writer has closed the pipe.
  close(pipeFds[1]);
  std::string stderrText;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    stderrText.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  LaunchResult result;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports 128 plus its number, e.g. 137 for signal 9.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The launcher's message function writes "<caption>: <text>\n".
  const std::size_t colon = stderrText.find(": ");
  if (colon != std::string::npos && !stderrText.empty() && stderrText.back() == '\n') {
    result.messageShown = true;
    result.caption = stderrText.substr(0, colon);
    // Drops ": " and the final newline: for "Err: bad\n" the colon is at 3, so the length is 9 - 3
    // - 3 = 3, giving "bad".
    result.text = stderrText.substr(colon + 2, stderrText.size() - colon - 3);
  }
  return result;
}

void SetVariable(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace launcher_test
