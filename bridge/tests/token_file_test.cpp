#include "bridge/src/token_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <set>

#include "bridge/tests/child_process.hpp"

namespace kestovar::bridge {
namespace {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

unsigned tokenFileMode(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(TokenFilePath, UsesAnAbsoluteDataHomeElseTheHomeFolder) {
  struct Case {
    const char* name;
    Environment env;
    std::string path;
  } cases[] = {
      {"data home", {{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/d/Pelwyn/tokens.json"},
      {"empty data home", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/Pelwyn/tokens.json"},
      {"relative data home ignored", {{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}}, "/h/.local/share/Pelwyn/tokens.json"},
      {"home only", {{"HOME", "/h"}}, "/h/.local/share/Pelwyn/tokens.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenFilePath(c.env), std::filesystem::path(c.path)) << c.name;
  // Without HOME the account's home folder from the user database.
  EXPECT_TRUE(tokenFilePath({}).has_value());
}

TEST(LoadSavedTokens, AnythingButAnObjectOfStringsCountsAsEmpty) {
  TempFolder folder;
  std::string file = folder.path() + "/tokens.json";
  struct Case {
    const char* content;
    SavedTokens tokens;
  } cases[] = {
      {R"({"AI app":"t1","Claude":"t2"})", {{"AI app", "t1"}, {"Claude", "t2"}}},
      {R"({})", {}},
      {R"({"AI app":"t1","Other":5})", {}},
      {R"({"AI app":{"token":"t"}})", {}},
      {R"(["t1"])", {}},
      {R"("t1")", {}},
      {"{broken", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    writeFile(file, c.content);
    EXPECT_EQ(loadSavedTokens(file), c.tokens) << c.content;
  }
  EXPECT_EQ(loadSavedTokens(folder.path() + "/missing.json"), SavedTokens{});
  EXPECT_EQ(loadSavedTokens(std::nullopt), SavedTokens{});
}

TEST(StoreToken, WritesAPrivateFileInAPrivateFolder) {
  TempFolder folder;
  std::string pelwyn = folder.path() + "/data/share/Pelwyn";
  std::filesystem::path file = pelwyn + "/tokens.json";
  storeToken(file, "t1", "AI app");
  EXPECT_EQ(readFile(file), R"({"AI app":"t1"})");
  EXPECT_EQ(tokenFileMode(file), 0600u);
  EXPECT_EQ(tokenFileMode(pelwyn), 0700u);
  EXPECT_EQ(tokenFileMode(folder.path() + "/data"), 0700u) << "missing parents are private as well";

  storeToken(file, "t2", "Claude");
  storeToken(file, "t3", "AI app");
  EXPECT_EQ(loadSavedTokens(file), (SavedTokens{{"AI app", "t3"}, {"Claude", "t2"}}));
  storeToken(file, std::nullopt, "AI app");
  EXPECT_EQ(loadSavedTokens(file), (SavedTokens{{"Claude", "t2"}}));
  storeToken(file, std::nullopt, "Nobody");
  EXPECT_EQ(loadSavedTokens(file), (SavedTokens{{"Claude", "t2"}}));

  // Nothing but the file and its lock is left in the folder: the temporary file became the file.
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(pelwyn)) entries.insert(entry.path().filename());
  EXPECT_EQ(entries, (std::set<std::string>{"tokens.json", "tokens.json.lock"}));
  EXPECT_EQ(tokenFileMode(pelwyn + "/tokens.json.lock"), 0600u);
}

TEST(StoreToken, TightensAnExistingFileAndFolder) {
  TempFolder folder;
  std::string pelwyn = folder.path() + "/Pelwyn";
  writeFile(pelwyn + "/tokens.json", R"({"Other":"x"})", 0644);
  chmod(pelwyn.c_str(), 0755);
  storeToken(std::filesystem::path(pelwyn + "/tokens.json"), "t", "AI app");
  EXPECT_EQ(tokenFileMode(pelwyn + "/tokens.json"), 0600u);
  EXPECT_EQ(tokenFileMode(pelwyn), 0700u);
  EXPECT_EQ(loadSavedTokens(pelwyn + "/tokens.json"), (SavedTokens{{"AI app", "t"}, {"Other", "x"}}));
}

TEST(StoreToken, AnUndecodableFileIsReplacedByTheNewMember) {
  TempFolder folder;
  std::string file = folder.path() + "/Pelwyn/tokens.json";
  writeFile(file, R"({"AI app":5,"Other":"x"})");
  storeToken(std::filesystem::path(file), "t", "AI app");
  EXPECT_EQ(readFile(file), R"({"AI app":"t"})");
}

TEST(StoreToken, BridgesPairingAtOnceKeepEachOthersTokens) {
  // Four processes save fifty tokens each into one file, as bridges started together do.
  TempFolder folder;
  const std::filesystem::path file = folder.path() + "/Pelwyn/tokens.json";
  constexpr int processes = 4, tokens = 50;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int t = 0; t < tokens; ++t)
        storeToken(file, "token " + std::to_string(t), "app " + std::to_string(p) + "." + std::to_string(t));
      _exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto saved = loadSavedTokens(file);
  EXPECT_EQ(saved.size(), static_cast<std::size_t>(processes * tokens));
  EXPECT_EQ(saved.at("app 3.49"), "token 49");
}

TEST(ParseSavedTokens, ReadsTheTextOfTheFile) {
  EXPECT_EQ(parseSavedTokens(R"({"A":"t1","B":"t2"})"), (SavedTokens{{"A", "t1"}, {"B", "t2"}}));
  EXPECT_EQ(parseSavedTokens(R"({"A":"t1","B":2})"), SavedTokens{});
  EXPECT_EQ(parseSavedTokens("\xff\xfe"), SavedTokens{});
  // A file far larger than tokens make is not read into memory whole.
  TempFolder folder;
  const std::string file = folder.path() + "/tokens.json";
  writeFile(file, "{\"A\":\"" + std::string(maxTokenFileBytes, 'x') + "\"}");
  EXPECT_EQ(loadSavedTokens(file), SavedTokens{});
}

TEST(StoreToken, FailuresAreIgnored) {
  TempFolder folder;
  // The folder cannot be made: a file stands where it should be.
  writeFile(folder.path() + "/Pelwyn", "not a folder");
  storeToken(std::filesystem::path(folder.path() + "/Pelwyn/tokens.json"), "t", "AI app");
  EXPECT_EQ(readFile(folder.path() + "/Pelwyn"), "not a folder");
  storeToken(std::nullopt, "t", "AI app");
}

}  // namespace
}  // namespace kestovar::bridge
