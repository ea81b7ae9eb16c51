// skf-tool: looks at and uses SKF tokens through any SKF library, the way pkcs11-tool serves
// PKCS#11 tokens. Exit status: 0 done, 1 the operation failed, 2 the command line is wrong.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "commands.h"
#include "tool_error.h"

namespace {

// Help footer. It repeats the exit statuses and the ways the secret options take a PIN or key.
constexpr const char* kFooter =
    "Exit status: 0 done, 1 the operation failed, 2 the command line is wrong.\n"
    "PINs and keys are read from --*-file, --*-env or --*-stdin, or asked for on the terminal;\n"
    "--pin VALUE and --key VALUE put them on the command line, where other users can see them.";

// "skf-tool pin verify": the command as chosen on the command line, for error messages.
std::string CommandPath(const CLI::App& app) {
  // Follows the chosen subcommand at each level, taking the first, until a level has none. "pin"
  // then "verify" gives "skf-tool pin verify".
  std::string path = "skf-tool";
  const CLI::App* level = &app;
  for (;;) {
    const auto chosen = level->get_subcommands();
    if (chosen.empty()) return path;
    level = chosen.front();
    path += " " + level->get_name();
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace skftool;
  Tool tool;
  CLI::App app{"Looks at and uses SKF tokens through an SKF library.", "skf-tool"};
  app.footer(kFooter);
  // Exactly one top-level command is needed. fallthrough lets the global options below, such as
  // --module, also follow the command name.
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--module", tool.options.module, "SKF library to load (file name or path)")
      ->capture_default_str()
      ->option_text("PATH");
  app.add_option("-d,--device", tool.options.device, "token name (default: the first token listed)")
      ->option_text("NAME");
  app.add_option("-a,--app", tool.options.app, "application name (default: the first application listed)")
      ->option_text("NAME");
  app.add_flag("--trace", tool.options.trace, "print every command exchanged with the token on standard error");
  app.add_flag("--trace-secrets", tool.options.trace_secrets,
               "with --trace, also show PIN blocks, keys and decrypted data (UNSAFE)");

  AddDeviceCommands(app, tool);
  AddAccessCommands(app, tool);
  AddObjectCommands(app, tool);
  AddKeyCommands(app, tool);
  AddEnvelopeCommands(app, tool);
  AddSelfTestCommand(app, tool);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Prints the parse error, but the status is kExitUsage (2) whatever app.exit returns.
    app.exit(e);
    return kExitUsage;
  }
  // No subcommand installed an action to run.
  if (!tool.action) {
    std::cerr << "skf-tool: no command given (see --help)\n";
    return kExitUsage;
  }
  try {
    // The session is built inside the try, so failing to load the library or reach the token is
    // reported like any other failure.
    Session session(tool.options);
    const int status = tool.action(session);
    std::fflush(stdout);
    return status;
  } catch (const ToolError& e) {
    // Flushing standard output first makes whatever the command printed before failing appear
    // ahead of the error message.
    std::fflush(stdout);
    std::cerr << CommandPath(app) << ": " << e.what() << "\n";
    return e.exit_code();
  } catch (const std::exception& e) {
    std::cerr << CommandPath(app) << ": " << e.what() << "\n";
    return kExitFailed;
  }
}
