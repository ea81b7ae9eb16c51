// Registration of the tool's commands. Each family adds its subcommands to the application; the
// one that the command line chooses leaves its action in Tool::action, which main runs.
#ifndef SKF_TOOL_COMMANDS_H
#define SKF_TOOL_COMMANDS_H

#include <CLI/CLI.hpp>
#include <functional>

#include "token_session.h"

namespace skftool {

using Action = std::function<int(Session&)>;

struct Tool {
  GlobalOptions options;
  Action action;
};

// Makes `action` the one to run when `command` is chosen on the command line.
inline void OnRun(CLI::App* command, Tool& tool, Action action) {
  command->callback([&tool, action] { tool.action = action; });
}

void AddDeviceCommands(CLI::App& app, Tool& tool);
void AddAccessCommands(CLI::App& app, Tool& tool);
void AddObjectCommands(CLI::App& app, Tool& tool);
void AddKeyCommands(CLI::App& app, Tool& tool);
void AddEnvelopeCommands(CLI::App& app, Tool& tool);
void AddSelfTestCommand(CLI::App& app, Tool& tool);

}  // namespace skftool

#endif  // SKF_TOOL_COMMANDS_H
