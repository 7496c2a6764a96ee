#pragma once
// Runs tests/python_oracle.py (Python's email package as an independent reference).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mailproto/mime/message_id.hpp"

namespace oracle {

inline std::filesystem::path sourceDirectory() {
  const char* root = std::getenv("KESTOVAR_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "mailproto" / "mime" / "tests";
}

inline bool available() { return std::filesystem::exists("/usr/bin/python3"); }

/// Writes `input` to a temporary file, runs the oracle in `mode` on it and parses its JSON output.
inline std::optional<nlohmann::json> run(const std::string& mode, const std::string& input) {
  const auto file = std::filesystem::temp_directory_path() / ("mime-oracle-" + tarnwick::makeUUIDString());
  std::ofstream(file, std::ios::binary) << input;
  const std::string command =
      "/usr/bin/python3 " + (sourceDirectory() / "python_oracle.py").string() + " " + mode + " " + file.string();
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    if (::pclose(pipe) != 0) output.clear();
  }
  std::filesystem::remove(file);
  if (output.empty()) return std::nullopt;
  return nlohmann::json::parse(output);
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

/// Octets as a JSON-safe latin-1 string (each byte one code point), the way the oracle prints them.
inline std::string latin1(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace oracle
