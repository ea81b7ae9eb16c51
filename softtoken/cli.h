// The subcommands of the softtoken program.
#pragma once

#include <string>
#include <vector>

namespace softtoken {

using Args = std::vector<std::string>;

int cmd_init(const Args& args);
int cmd_show(const Args& args);
int cmd_run(const Args& args);
int cmd_ctl(const Args& args);
int cmd_serve_pty(const Args& args);
void print_usage(FILE* out);

// Reads "--name VALUE" options; positional words are collected in order.
class OptionReader {
 public:
  explicit OptionReader(const Args& args) : args_(args) {}
  // Next option name ("--x") or empty at the end; positional words go to positionals().
  bool next(std::string* name);
  bool value(std::string* out);  // the option's value; false (with a message) when missing
  const Args& positionals() const { return positionals_; }
  // The words after "--", if one was seen.
  Args rest() const;

 private:
  const Args& args_;
  size_t i_ = 0;
  std::string current_;
  Args positionals_;
};

int usage_error(const std::string& message);

}  // namespace softtoken
