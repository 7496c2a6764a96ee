#pragma once
// The memory of this process and every process it started (the web engine's web and network
// processes, through their sandbox), read from /proc: resident (pages shared between processes
// counted in each), proportional (each shared page split between its sharers) and private (what
// goes when the process does).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace kestovar::bench {

struct Memory {
  double rssMB = 0, pssMB = 0, privateMB = 0;
  void add(const Memory& other) {
    rssMB += other.rssMB;
    pssMB += other.pssMB;
    privateMB += other.privateMB;
  }
};

/// By process id, this process and its descendants.
inline std::map<int, Memory> processTreeMemory() {
  // Parent of each process, from the field after the command's closing parenthesis.
  std::multimap<int, int> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      children.emplace(parent, std::stoi(name));
  }
  std::set<int> tree{static_cast<int>(getpid())};
  for (std::set<int> next = tree; !next.empty();) {
    std::set<int> found;
    for (int pid : next)
      for (auto [at, end] = children.equal_range(pid); at != end; ++at)
        if (tree.insert(at->second).second) found.insert(at->second);
    next = std::move(found);
  }
  std::map<int, Memory> memory;
  for (int pid : tree) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    Memory of;
    bool read = false;
    while (std::getline(rollup, line)) {
      double kB = 0;
      if (std::sscanf(line.c_str(), "Rss: %lf", &kB) == 1) of.rssMB += kB / 1024, read = true;
      if (std::sscanf(line.c_str(), "Pss: %lf", &kB) == 1) of.pssMB += kB / 1024;
      if (std::sscanf(line.c_str(), "Private_Clean: %lf", &kB) == 1) of.privateMB += kB / 1024;
      if (std::sscanf(line.c_str(), "Private_Dirty: %lf", &kB) == 1) of.privateMB += kB / 1024;
    }
    if (read) memory[pid] = of;
  }
  return memory;
}

inline Memory total(const std::map<int, Memory>& tree) {
  Memory sum;
  for (const auto& [pid, of] : tree) sum.add(of);
  return sum;
}

/// The processes of `before` gone from `after`, and their memory as it was in `before`.
inline std::pair<int, Memory> departed(const std::map<int, Memory>& before, const std::map<int, Memory>& after) {
  std::pair<int, Memory> gone;
  for (const auto& [pid, of] : before)
    if (!after.contains(pid)) ++gone.first, gone.second.add(of);
  return gone;
}

/// Prints `tree`'s total, and what the processes that left it by `after` held.
inline void printDropped(const char* what, const std::map<int, Memory>& tree, const std::map<int, Memory>& after) {
  const Memory with = total(tree), without = total(after);
  const auto [count, gone] = departed(tree, after);
  std::printf(
      "%s: this process and its %zu: RSS %.0f MB, PSS %.0f MB; after it was dropped (%zu): RSS %.0f MB, PSS %.0f "
      "MB; its %d processes held RSS %.0f MB, PSS %.0f MB, private %.0f MB\n",
      what, tree.size() - 1, with.rssMB, with.pssMB, after.size() - 1, without.rssMB, without.pssMB, count, gone.rssMB,
      gone.pssMB, gone.privateMB);
}

}  // namespace kestovar::bench
