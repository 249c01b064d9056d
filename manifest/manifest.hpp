// The compiled-in description of the application: identity, the capability that decides which
// commands the page may call, and the table of the page's embedded files. Constants only; the
// shell enforces the capability and serves the files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace manifest {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
};

const Identity& identity();

// One application permission: "allow-" + the command in kebab case, allowing that command.
struct Permission {
  std::string_view id;
  std::string_view command;
};

// Which calls the page of one window may make. Application commands are matched by their bare
// name; the shell's own operations by "group|operation".
struct Capability {
  std::string_view window_label;
  std::span<const Permission> app_permissions;
  std::span<const std::string_view> shell_operations;

  bool allows_command(std::string_view command) const;
  bool allows_shell_operation(std::string_view operation) const;
};

const Capability& capability();

// One page file stored in the executable.
struct Asset {
  std::string_view path;  // "/index.html"
  std::span<const std::uint8_t> bytes;
};

std::span<const Asset> assets();
// The asset at `path` ("/index.html"), or nullptr.
const Asset* find_asset(std::string_view path);
// The media type served for a file name, by its extension; "application/octet-stream" when
// the extension is unknown.
std::string_view media_type_for(std::string_view path);

// The page the window opens.
inline constexpr std::string_view kEntryPage = "/index.html";

}  // namespace manifest
