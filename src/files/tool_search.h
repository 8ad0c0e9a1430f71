#pragma once
// Finding an outside program (the database client tools, Anthropic's tool) by name: the configured tools
// folder, then each folder of PATH, then the usual install folders, then Debian's versioned PostgreSQL folders,
// newest first. Nothing is cached: every call looks again.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tabulo {

// The install folders looked in after PATH, in order.
const std::vector<std::string>& fixed_tool_folders();

// The folders searched for a tool, in order: `tools_dir` when present and not empty, the pieces of `path_env`
// (split at ":", empty pieces kept), the fixed folders, then "/usr/lib/postgresql/<version>/bin" newest first.
std::vector<std::string> tool_candidate_folders(const std::optional<std::string>& tools_dir,
                                                const std::optional<std::string>& path_env,
                                                const std::filesystem::path& pg_versions_root = "/usr/lib/postgresql");

// The first folder (absolute ones only) joined with `file_name` that names an existing file, links followed.
std::optional<std::filesystem::path> first_existing_tool(const std::vector<std::string>& folders,
                                                         const std::string& file_name);

// Looks for `name` with the process's PATH.
std::optional<std::filesystem::path> find_tool(const std::string& name, const std::optional<std::string>& tools_dir);

// "Could not find `{name}`. Install the {PostgreSQL|MySQL} client tools, or set their folder under Settings →
// Backup tools."
std::string tool_not_found_message(const std::string& name);

}  // namespace tabulo
